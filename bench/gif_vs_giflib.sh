#!/usr/bin/env bash
# celpress compiling 100 GIF cells of 320x200 against a program that only
# decodes the same 100 files to RGB with giflib (DGifSlurp). Prints the best
# CPU time of several runs of each and the ratio celpress / giflib (at most 1.0
# is the goal).
#   bench/gif_vs_giflib.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
celpress=$build/bin/celpress
slurp=$build/bench/giflib_slurp
python=/usr/bin/python3

if [ ! -x "$celpress" ]; then
  echo "gif_vs_giflib: $celpress is missing: build celpress first (scripts/build release)" >&2
  exit 1
fi
if [ ! -x "$slurp" ]; then
  echo "gif_vs_giflib: $slurp is missing: build the benchmarks with giflib (libgif-dev) installed" >&2
  exit 1
fi
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "gif_vs_giflib: Pillow is missing for $python (python3-pil)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two sets of 100 photo-like cells, 256 colours, not interlaced, nothing
# before the image: "moving" is an animation (a shaded background with grain
# that stays, a disc and a box that move, one colour table for all cells);
# "churning" has fresh grain and its own colour table in every cell, so that
# nearly every pixel changes from one cell to the next.
"$python" - "$work" <<'PY'
import os, sys
from PIL import Image, ImageChops, ImageDraw
out = sys.argv[1]
w, h = 320, 200
base_r = Image.linear_gradient('L').resize((w, h))
base_g = Image.radial_gradient('L').resize((w, h))
base_b = base_r.rotate(90).resize((w, h))
still = Image.effect_noise((w, h), 24)
for kind in ("moving", "churning"):
    os.makedirs(f"{out}/{kind}")
    palette = None
    for i in range(100):
        grain = still if kind == "moving" else Image.effect_noise((w, h), 24)
        r = ImageChops.add(base_r, grain, 1.0, -128)
        g = ImageChops.add(base_g, grain.rotate(180), 1.0, -128)
        b = base_b.copy()
        ImageDraw.Draw(b).ellipse((20 + i * 2.6, 60, 90 + i * 2.6, 130), fill=230)
        ImageDraw.Draw(r).rectangle((250 - i, 20, 300 - i, 60), fill=40)
        rgb = Image.merge('RGB', (r, g, b))
        # the animation keeps the colour table of its first cell
        if kind == "moving" and palette is not None:
            cell = rgb.quantize(palette=palette, dither=Image.Dither.NONE)
        else:
            cell = rgb.quantize(256)
            palette = cell
        cell.save(f"{out}/{kind}/CELL{i:03d}.GIF", interlace=False)
PY

# Best CPU time (user + system, of the program and its children) in
# microseconds of "$@" run $runs times in folder $1. CPU time, not wall time:
# on a busy machine the wall clock measures the other programs too.
best() {
  local dir=$1
  shift
  "$python" - "$dir" "$runs" "$@" <<'PYTIME' || { echo "gif_vs_giflib: failed in $dir: $*" >&2; exit 1; }
import os, resource, subprocess, sys
folder, runs, argv = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
best = None
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, cwd=folder, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best = used if best is None else min(best, used)
print(round(best * 1e6))
PYTIME
}

ms() { echo "$(($1 / 1000)).$(printf '%03d' $(($1 % 1000))) ms"; }

abs_celpress=$(realpath "$celpress")
abs_slurp=$(realpath "$slurp")
for kind in moving churning; do
  dir=$work/$kind
  files=()
  for f in "$dir"/CELL*.GIF; do files+=("$(basename "$f")"); done
  us_celpress=$(best "$dir" "$abs_celpress" 'CELL*.GIF' OUT.ANM)
  us_slurp=$(best "$dir" "$abs_slurp" "${files[@]}")
  echo "$kind: ${#files[@]} GIF cells of 320x200, $(cat "$dir"/CELL*.GIF | wc -c) bytes; animation file $(wc -c <"$dir/OUT.ANM") bytes"
  echo "  celpress:          $(ms "$us_celpress") CPU (best of $runs)"
  echo "  giflib DGifSlurp:  $(ms "$us_slurp") CPU (best of $runs)"
  awk -v a="$us_celpress" -v b="$us_slurp" -v k="$kind" 'BEGIN { printf "  ratio celpress/giflib (%s): %.3f\n", k, a / b }'
done
