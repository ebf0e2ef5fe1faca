#!/usr/bin/env bash
# celimport against ffmpeg turning the same clip into grey screens: a 20 s
# 640x480 30 fps clip (made by ffmpeg's testsrc2, H.264), imported by
# celimport, and decoded, resampled to the screen's pace, scaled with the area
# filter and made grey by
#   ffmpeg -threads 1 -i clip -vf fps=35.043,scale=320:200:flags=area,format=gray -f rawvideo /dev/null
# Each is run RUNS times; the best user+system CPU time of each is printed,
# and their ratio (celimport's over ffmpeg's).
#   bench/import_vs_ffmpeg.sh [RUNS] [BUILD_DIR] [CLIP]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/common.sh "${2:-build}" celimport

clip=${3:-}
if [ -z "$clip" ]; then
  clip=$work/clip.mp4
  ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=20 -c:v libx264 -pix_fmt yuv420p "$clip"
fi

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

ours=$(cpu "$bin/celimport" -q "$clip" "$work/clip.anm")
theirs=$(cpu ffmpeg -v error -threads 1 -i "$clip" -vf fps=35.043,scale=320:200:flags=area,format=gray \
  -f rawvideo -y /dev/null)
frames=$(grep -o '^[^:]*: [0-9]* frames' <("$bin/celimport" -q "$clip" "$work/clip.anm") | awk '{ print $2 }')
echo "clip: $(basename "$clip"), $frames show frames"
echo "celimport CPU: ${ours} s"
echo "ffmpeg CPU:    ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio:         %.2f (celimport / ffmpeg)\n", a / b }'
