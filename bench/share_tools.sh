#!/usr/bin/env bash
# celinfo and celexport on long and large shows: time and peak memory.
#   - 300,000 empty frames after one whole frame (600 KB): celinfo, and
#     celexport to a GIF (the empty frames merge into one picture);
#   - 3,000,000 empty frames (6 MB): celinfo, to see the time grow with the file;
#   - a 1 GiB file (one frame, then an end record and a hole): celinfo, whose
#     memory must not grow with the file.
# Prints the best wall time of RUNS runs and the peak resident memory of each.
#   bench/share_tools.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/common.sh "${2:-build}" celinfo celexport

python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
full = struct.pack('<H', 0x4000) + bytes(range(256)) * 250
end_frame, end = struct.pack('<H', 0x1000), struct.pack('<H', 0)
for name, empty in (('frames300k.anm', 300_000), ('frames3m.anm', 3_000_000)):
    with open(os.path.join(work, name), 'wb') as f:
        f.write(full + end_frame + end_frame * empty + end)
with open(os.path.join(work, 'big.anm'), 'wb') as f:
    f.write(full + end_frame + end)
    f.truncate(1 << 30)
PY

measure() {  # label, command...
  local label=$1 best="" rss=""
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r secs kb <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
    rss=$kb
  done
  printf '%-44s %8.2f s %8d KB peak\n' "$label" "$best" "$rss"
}

measure "celinfo, 300,000 empty frames" "$bin/celinfo" "$work/frames300k.anm"
measure "celinfo, 3,000,000 empty frames" "$bin/celinfo" "$work/frames3m.anm"
measure "celinfo, 1 GiB file" "$bin/celinfo" "$work/big.anm"
measure "celexport GIF, 300,000 empty frames" "$bin/celexport" -y "$work/frames300k.anm" "$work/out.gif"
