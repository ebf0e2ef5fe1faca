#!/usr/bin/env bash
# Sizes of celexport's GIF, APNG and WebP against peers, for five kinds of
# show (bench/make_shows.py), from one run. The peers start from the same
# frames: celexport's one PNG per frame, which are the screens celshow shows.
#   GIF:  gifsicle -O3 of one GIF per frame (made by ImageMagick), gifsicle
#         -O3 of our own GIF, ffmpeg's palettegen/paletteuse with diff stats
#   APNG: ffmpeg's APNG encoder
#   WebP: img2webp -lossless -min_size
# Prints bytes, and ours against the smallest peer (goal <= 1.01).
#   bench/export_sizes.sh [SPEED] [FRAMES] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
speed=${1:-40}
frames=${2:-40}
. bench/common.sh "${3:-build}" celexport

python3 bench/make_shows.py "$work/shows" "$frames" ball texture video sprites palette
# a frame's stay in ms and in GIF's hundredths, as celshow gives it
frame_times "$speed"

printf "speed %d ms (%s ms a frame), %d frames a show\n" "$speed" "$ms" "$frames"
printf "%-8s %-5s %10s %12s %12s %12s %8s\n" show fmt ours peer1 peer2 peer3 ours/best
for show in ball texture video sprites palette; do
  d=$work/$show
  mkdir -p "$d/f"
  anm=$work/shows/$show.anm
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/f/%04d.png" 2>/dev/null
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/ours.gif"
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/ours.apng"
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/ours.webp"
  gif_peers "$d"
  ffmpeg -v error -y -framerate "$rate" -i "$d/f/%04d.png" -plays 0 -f apng "$d/ffmpeg.apng"
  img2webp -lossless -min_size -d "${ms%.*}" "$d"/f/*.png -o "$d/img2webp.webp" >/dev/null 2>&1
  g1=$(size "$d/gifsicle_frames.gif") g2=$(size "$d/gifsicle_ours.gif") g3=$(size "$d/ffmpeg.gif")
  printf "%-8s %-5s %10d %12d %12d %12d %8s\n" "$show" gif "$(size "$d/ours.gif")" "$g1" "$g2" "$g3" \
    "$(ratio "$(size "$d/ours.gif")" "$(min "$g1" "$g2" "$g3")")"
  printf "%-8s %-5s %10d %12d %12s %12s %8s\n" "$show" apng "$(size "$d/ours.apng")" "$(size "$d/ffmpeg.apng")" - - \
    "$(ratio "$(size "$d/ours.apng")" "$(size "$d/ffmpeg.apng")")"
  printf "%-8s %-5s %10d %12d %12s %12s %8s\n" "$show" webp "$(size "$d/ours.webp")" "$(size "$d/img2webp.webp")" - - \
    "$(ratio "$(size "$d/ours.webp")" "$(size "$d/img2webp.webp")")"
done
echo "GIF peers: gifsicle -O3 of per-frame GIFs, gifsicle -O3 of ours, ffmpeg palettegen/paletteuse (diff);"
echo "APNG peer: ffmpeg's APNG; WebP peer: img2webp -lossless -min_size"
