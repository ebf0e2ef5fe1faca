#!/usr/bin/env bash
# celimport against ffmpeg turning the same sources into grey screens, CPU
# time (user + system, best of RUNS runs of each) and their ratio
# (celimport's over ffmpeg's):
#   - video: a 20 s 640x480 30 fps clip (made by ffmpeg's testsrc2, H.264),
#     imported by celimport, and decoded, resampled to the screen's pace,
#     scaled with the area filter and made grey by
#       ffmpeg -threads 1 -i clip -vf fps=35.043,scale=320:200:flags=area,format=gray -f rawvideo /dev/null
#   - JPEG stills: twelve 4000x3000 photos (testsrc2 with grain, quality 3)
#     and twelve 2048x1536 ones (no grain), each set imported by celimport
#     as stills, and decoded and scaled alike by
#       ffmpeg -threads 1 -i %02d.jpg -vf scale=320:200:flags=area,format=gray -f rawvideo /dev/null
#     (4:3 pictures fill the screen, so both make the same 320x200).
#   - rotated: an 8 s 30 fps clip stored 1920x1080 with a display rotation
#     of 90 (a phone's portrait clip, 1080x1920 as seen), imported upright by
#     celimport, and decoded, turned (ffmpeg's autorotate) and scaled by the
#     same ffmpeg command as the video; and once more with --no-autorotate,
#     which shows what the turn itself costs celimport.
#   bench/import_vs_ffmpeg.sh [RUNS] [BUILD_DIR] [CLIP]
# KINDS="video", "jpeg" or "rotated" in the environment measures only that one.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/common.sh "${2:-build}" celimport
kinds=" ${KINDS:-video jpeg rotated} "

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
row() {  # what, ours, theirs
  awk -v w="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-34s %8.3f %8.3f %7.2f\n", w, a, b, a / b }'
}

printf "%-34s %8s %8s %7s\n" source "ours s" "ffmpeg s" ratio
if [[ $kinds == *" video "* ]]; then
  clip=${3:-}
  if [ -z "$clip" ]; then
    clip=$work/clip.mp4
    ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=20 -c:v libx264 -pix_fmt yuv420p "$clip"
  fi
  ours=$(cpu "$bin/celimport" -q -y --grey luma "$clip" "$work/clip.anm")
  theirs=$(cpu ffmpeg -v error -threads 1 -i "$clip" -vf fps=35.043,scale=320:200:flags=area,format=gray \
    -f rawvideo -y /dev/null)
  frames=$(grep -o '^[^:]*: [0-9]* frames' <("$bin/celimport" -q -y --grey luma "$clip" "$work/clip.anm") | awk '{ print $2 }')
  row "video $(basename "$clip"), $frames frames" "$ours" "$theirs"
fi
if [[ $kinds == *" jpeg "* ]]; then
  for set in 4000x3000:noise=alls=12:allf=t 2048x1536:null; do
    size=${set%%:*} grain=${set#*:}
    dir=$work/jpeg-$size
    mkdir -p "$dir"
    ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=1:duration=12,$grain" -q:v 3 "$dir/%02d.jpg"
    ours=$(cpu "$bin/celimport" -q -y --grey luma "$dir"/*.jpg "$work/stills.anm")
    theirs=$(cpu ffmpeg -v error -threads 1 -i "$dir/%02d.jpg" -vf scale=320:200:flags=area,format=gray \
      -f rawvideo -y /dev/null)
    row "JPEG stills, 12 of $size" "$ours" "$theirs"
  done
fi
if [[ $kinds == *" rotated "* ]]; then
  stored=$work/stored.mp4 rotated=$work/rotated.mp4
  ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=8 -c:v libx264 -pix_fmt yuv420p "$stored"
  ffmpeg -v error -i "$stored" -c copy -metadata:s:v:0 rotate=90 "$rotated"
  ours=$(cpu "$bin/celimport" -q -y --grey luma "$rotated" "$work/rotated.anm")
  plain=$(cpu "$bin/celimport" -q -y --grey luma --no-autorotate "$rotated" "$work/plain.anm")
  theirs=$(cpu ffmpeg -v error -threads 1 -i "$rotated" -vf fps=35.043,scale=320:200:flags=area,format=gray \
    -f rawvideo -y /dev/null)
  row "rotated 1080x1920 8 s, upright" "$ours" "$theirs"
  row "the same, --no-autorotate" "$plain" "$theirs"
fi
