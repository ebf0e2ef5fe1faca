#!/usr/bin/env bash
# celpress compiling 100 GIF cells of 320x200 against a program that only
# decodes the same 100 files to RGB with giflib (DGifSlurp). Prints the best
# of several runs of each and the ratio celpress / giflib (at most 1.0 is the goal).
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

# 100 photo-like cells: shaded gradients with grain and a moving disc,
# 256 colours, not interlaced, nothing before the image.
"$python" - "$work" <<'PY'
import sys
from PIL import Image, ImageChops, ImageDraw
out = sys.argv[1]
w, h = 320, 200
base_r = Image.linear_gradient('L').resize((w, h))
base_g = Image.radial_gradient('L').resize((w, h))
base_b = base_r.rotate(90).resize((w, h))
for i in range(100):
    grain = Image.effect_noise((w, h), 24)
    r = ImageChops.add(base_r, grain, 1.0, -128)
    g = ImageChops.add(base_g, grain.rotate(180), 1.0, -128)
    b = base_b.copy()
    d = ImageDraw.Draw(b)
    x = 20 + i * 2.6
    d.ellipse((x, 60, x + 70, 130), fill=230)
    d = ImageDraw.Draw(r)
    d.rectangle((250 - i, 20, 300 - i, 60), fill=40)
    cell = Image.merge('RGB', (r, g, b)).quantize(256)
    cell.save(f"{out}/CELL{i:03d}.GIF", interlace=False)
PY

best() {  # best wall time in ms of "$@", run $runs times in $work
  local best_ns= start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    (cd "$work" && "$@" >/dev/null) || { echo "gif_vs_giflib: failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best_ns" ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
  done
  echo $((best_ns / 1000))
}

abs_celpress=$(realpath "$celpress")
abs_slurp=$(realpath "$slurp")
files=()
for f in "$work"/CELL*.GIF; do files+=("$(basename "$f")"); done

us_celpress=$(best "$abs_celpress" 'CELL*.GIF' OUT.ANM)
us_slurp=$(best "$abs_slurp" "${files[@]}")
echo "cells:              ${#files[@]} GIF files of 320x200, $(cat "$work"/CELL*.GIF | wc -c) bytes"
echo "celpress:           $((us_celpress / 1000)).$(printf '%03d' $((us_celpress % 1000))) ms (best of $runs)"
echo "giflib DGifSlurp:   $((us_slurp / 1000)).$(printf '%03d' $((us_slurp % 1000))) ms (best of $runs)"
awk -v a="$us_celpress" -v b="$us_slurp" 'BEGIN { printf "ratio celpress/giflib: %.3f\n", a / b }'
