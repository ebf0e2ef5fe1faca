#!/usr/bin/env bash
# celimport's colour show against its grey one on the same frames: a GIF of
# a few pictures whose last stays a minute (about 4200 show frames of one
# retrace period, nearly all the same picture), and a 10 s 320x240 clip at
# 35 fps (every frame a new picture). Each is imported RUNS times grey and
# with --colour; the best user+system CPU time of each is printed, and the
# ratio colour over grey. With COUNT=1 in the environment it also counts the
# instructions of one run of each under callgrind (which the machine's load
# does not change), and prints their ratio.
#   bench/import_colour.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/common.sh "${2:-build}" celimport

/usr/bin/python3 -c "
from PIL import Image
f=[Image.new('RGB',(320,200),(v,255-v,(3*v)%256)) for v in (20,90,160,230)]
f[0].save('$work/held.gif',save_all=True,append_images=f[1:],duration=[20,20,20,60000],loop=0)"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=35:duration=10 -c:v libx264 -pix_fmt yuv420p "$work/clip.mp4"

# the best CPU time (user + system, seconds) of a command over the runs
cpu() {
  local best=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
    local t
    t=$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# the instructions of one run of a command, counted by callgrind
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

for source in held.gif clip.mp4; do
  grey=$(cpu "$bin/celimport" -q -y --grey luma "$work/$source" "$work/out.anm")
  colour=$(cpu "$bin/celimport" -q -y --colour "$work/$source" "$work/out.anm")
  frames=$("$bin/celimport" -q -y "$work/$source" "$work/out.anm" | grep -o '^[^:]*: [0-9]* frames' | awk '{ print $2 }')
  echo "$source: $frames show frames"
  echo "  grey CPU:   ${grey} s"
  echo "  colour CPU: ${colour} s"
  awk -v a="$colour" -v b="$grey" 'BEGIN { printf "  ratio:      %.2f (colour / grey)\n", a / b }'
  if [ "${COUNT:-0}" = 1 ]; then
    greyI=$(count "$bin/celimport" -q -y --grey luma "$work/$source" "$work/out.anm")
    colourI=$(count "$bin/celimport" -q -y --colour "$work/$source" "$work/out.anm")
    echo "  grey instructions:   $greyI"
    echo "  colour instructions: $colourI"
    awk -v a="$colourI" -v b="$greyI" 'BEGIN { printf "  ratio:      %.3f (colour / grey instructions)\n", a / b }'
  fi
done
