#!/usr/bin/env bash
# Playback cost and pacing: plays a generated animation of FRAMES frames at
# SPEED ms against a recording headless display device, and prints the wall
# time, the CPU time of celshow and of the device, the latched pictures lost
# (0 unless the recorder fell behind), and the frame times.
#   bench/playback.sh [FRAMES] [SPEED] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-200}
speed=${2:-0}
build=${3:-build}
bin=$build/bin
[ -x "$bin/celshow" ] && [ -x "$bin/celdisplay" ] || { echo "build first: scripts/build" >&2; exit 1; }

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$bin/celdisplay" --stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# A full screen, then a frame per small change, then the end.
/usr/bin/python3 - "$work/show.anm" "$frames" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
out = bytearray(struct.pack('<H', 0x4000))
out += bytes(((i * 7 + i // 320 * 13) % 64) * 4 for i in range(64000))
out += struct.pack('<H', 0x1000)
for k in range(1, n):
    out += struct.pack('<HHH', 0x3000, (k * 157) % 31000, 40) + bytes([(k * 4) % 256]) * 80
    out += struct.pack('<H', 0x1000)
out += struct.pack('<H', 0)
open(path, 'wb').write(out)
PY

/usr/bin/time -f '%e %U %S' -o "$work/device.time" "$bin/celdisplay" --headless --record "$work/rec" 2>"$work/device.err" &
# ready once it answers for the PC
for _ in $(seq 500); do "$bin/celdisplay" --status >/dev/null 2>&1 && break; sleep 0.01; done

/usr/bin/time -f '%e %U %S' -o "$work/celshow.time" "$bin/celshow" "$work/show.anm" "$speed" 1 >/dev/null
"$bin/celdisplay" --stop >/dev/null
wait

read -r wall user sys < "$work/celshow.time"
read -r dwall duser dsys < "$work/device.time"
period=14.268
awk -v f="$frames" -v s="$speed" -v w="$wall" -v u="$user" -v y="$sys" -v dw="$dwall" -v du="$duser" -v dy="$dsys" -v p="$period" 'BEGIN {
  per = s / p; n = int(per); if (n < per) n++; if (n < 1) n = 1
  printf "frames\t%d\nspeed_ms\t%d\n", f, s
  printf "celshow_wall_s\t%.2f\t(ideal %.2f: %d retraces a frame)\n", w, f * n * p / 1000, n
  printf "celshow_cpu_s\t%.3f\t%.1f%% of one core\n", u + y, 100 * (u + y) / w
  printf "device_cpu_s\t%.3f\t%.1f%% of one core over its %.2f s\n", du + dy, 100 * (du + dy) / dw, dw
}'
# the device's last line: "N pictures recorded, M lost" (latched pictures the recorder fell behind on)
lost=$(sed -n 's/.* recorded, \([0-9]*\) lost$/\1/p' "$work/device.err" | tail -1)
printf 'pictures_lost\t%s\n' "${lost:-?}"
/usr/bin/python3 bench/frame_times.py "$work/rec/index.tsv" "$speed"
