#!/usr/bin/env bash
# celexport's animated PNG and MP4 against ffmpeg doing the same work from the
# same frames, CPU time (user + system, best of RUNS runs of each):
#   - APNG: celexport SHOW out.apng, against
#       ffmpeg -threads 1 -f rawvideo (the screens, 320x200) -f apng
#     (ffmpeg's own APNG encoder: the changed rectangle, no row filter);
#   - MP4: celexport SHOW out.mp4 (its default size and quality), against
#       ffmpeg -threads 1 -f rawvideo (320x200) -vf scale=W:H:flags=neighbor
#              -c:v libx264 -pix_fmt yuv420p
#     at the size of celexport's file
#     (libx264 at its defaults: crf 23, preset medium).
# Both encoders run on one thread, as celexport's do. The screens are the
# show's own, exported by celexport as one PNG per frame and turned into raw
# pixels before anything is timed. The shows are bench/make_shows.py's, FRAMES
# frames each; prints bytes and CPU of each, and the CPU ratio ours / ffmpeg's.
#   bench/export_vs_ffmpeg.sh [FRAMES] [RUNS] [BUILD_DIR] [SHOW...]
# FORMATS="apng" or "mp4" in the environment measures only that one.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-150}
runs=${2:-3}
. bench/common.sh "${3:-build}" celexport
shift $(($# < 3 ? $# : 3))
shows=("$@")
[ ${#shows[@]} -gt 0 ] || shows=(ball texture video sprites palette)
speed=40
formats=" ${FORMATS:-apng mp4} "

python3 bench/make_shows.py "$work/shows" "$frames" "${shows[@]}"
# a frame's stay as celexport gives it, as a rate for ffmpeg
rate=$(awk -v s="$speed" 'BEGIN { p = 1000 / 70.086; n = int(s / p); if (n * p < s) n++; if (n < 1) n = 1; printf "%.6f", 1000 / (n * p) }')

# the best CPU time (user + system, seconds) of a command over the runs
row() {  # show, format, our bytes, our cpu, peer bytes, peer cpu
  awk -v s="$1" -v f="$2" -v ob="$3" -v oc="$4" -v pb="$5" -v pc="$6" 'BEGIN {
    printf "%-8s %-5s %10d %8.3f %10d %8.3f %7.3f %7.2f\n", s, f, ob, oc, pb, pc, ob / pb, oc / pc }'
}

printf "%d frames a show, %s frames a second\n" "$frames" "$rate"
printf "%-8s %-5s %10s %8s %10s %8s %7s %7s\n" show fmt "our bytes" "our cpu" "ffmpeg B" "ffm cpu" bytes cpu
for show in "${shows[@]}"; do
  d=$work/$show
  mkdir -p "$d/f"
  anm=$work/shows/$show.anm
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/f/%04d.png" 2>/dev/null
  # grey shows are written as grey by both
  pix=rgb24
  [ "$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$d/f/0001.png")" = gray ] && pix=gray
  ffmpeg -v error -i "$d/f/%04d.png" -f rawvideo -pix_fmt "$pix" "$d/screens.raw"
  raw=(-f rawvideo -pix_fmt "$pix" -video_size 320x200 -framerate "$rate" -i "$d/screens.raw")

  if [[ $formats == *" apng "* ]]; then
    ours=$(cpu "$bin/celexport" -q -y --speed "$speed" "$anm" "$d/ours.apng")
    theirs=$(cpu ffmpeg -v error -y -threads 1 "${raw[@]}" -plays 0 -f apng "$d/ffmpeg.apng")
    row "$show" apng "$(size "$d/ours.apng")" "$ours" "$(size "$d/ffmpeg.apng")" "$theirs"
  fi
  [[ $formats == *" mp4 "* ]] || continue
  ours=$(cpu "$bin/celexport" -q -y --speed "$speed" "$anm" "$d/ours.mp4")
  # at the size celexport's MP4 has (its default, 4:3)
  wh=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x "$d/ours.mp4" | tr x :)
  theirs=$(cpu ffmpeg -v error -y -threads 1 "${raw[@]}" -vf "scale=$wh:flags=neighbor" -c:v libx264 \
    -pix_fmt yuv420p "$d/ffmpeg.mp4")
  row "$show" mp4 "$(size "$d/ours.mp4")" "$ours" "$(size "$d/ffmpeg.mp4")" "$theirs"
done
echo "bytes and cpu: ours / ffmpeg's (goal: APNG cpu <= 1.2 at no more bytes; MP4: ours keeps 40 dB, libx264 is at crf 23)"
