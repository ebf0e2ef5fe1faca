#!/usr/bin/env bash
# Small GIFs, fast: the bundled demo (or any show) exported by celexport as a
# GIF, against two peers measured in the same run on the same frames:
#   - gifsicle -O3 of those frames (the frames the recording device recorded of
#     celshow playing the show, made one GIF each by ImageMagick, then merged
#     and optimised by gifsicle with the same delays);
#   - ffmpeg turning the recorded PPM frames into a GIF (palettegen and
#     paletteuse, the usual two-pass recipe).
# Prints bytes and the best wall time of RUNS runs for each.
#   bench/gif_export.sh [SPEED] [RUNS] [BUILD_DIR] [SHOW.ANM]
set -euo pipefail
cd "$(dirname "$0")/.."
speed=${1:-40}
runs=${2:-5}
. bench/common.sh "${3:-build}" celexport celshow celdisplay celpress

show=${4:-}
if [ -z "$show" ]; then
  mkdir "$work/cells"
  "$build/examples/drawcells" "$work/cells" 30 >/dev/null
  (cd "$work/cells" && "$OLDPWD/$bin/celpress" 'CELL*.IPI' ../show.anm >/dev/null)
  show=$work/show.anm
fi

# The frames as celshow shows them, from the recording device.
start_recorder
"$bin/celshow" "$show" "$speed" 1 >/dev/null
"$bin/celdisplay" --stop >/dev/null
wait
mkdir "$work/ppm"
i=0
# graphics screens only, without the black screen of the mode set
while read -r _ _ mode file; do
  [ "$mode" = 13 ] || continue
  if [ $i -eq 0 ] && [ "$(convert "$work/rec/$file" -format '%[fx:maxima]' info:)" = 0 ]; then continue; fi
  i=$((i + 1))
  cp "$work/rec/$file" "$work/ppm/$(printf '%04d' $i).ppm"
done < "$work/rec/index.tsv"
frames=$i
# celshow's delay for one frame, in GIF's hundredths of a second (rounded)
cs=$(awk -v s="$speed" 'BEGIN { p = 1000 / 70.086; n = int(s / p); if (n * p < s) n++; if (n < 1) n = 1; printf "%d", n * p / 10 + 0.5 }')
for f in "$work"/ppm/*.ppm; do convert "$f" "${f%.ppm}.gif"; done

best() {  # best wall time in seconds of $runs runs of the command
  local b=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    b=$(awk -v a="$b" -v t="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" 'BEGIN{ if (a == "" || t < a) print t; else print a }')
  done
  echo "$b"
}

t_ours=$(best "$bin/celexport" -y -q --speed "$speed" "$show" "$work/ours.gif")
t_gifsicle=$(best sh -c "gifsicle -O3 --loopcount=forever --delay $cs '$work'/ppm/*.gif > '$work/gifsicle.gif'")
t_ffmpeg=$(best ffmpeg -y -v error -framerate "100/$cs" -i "$work/ppm/%04d.ppm" \
  -vf "split[a][b];[a]palettegen=max_colors=64:stats_mode=full[p];[b][p]paletteuse=dither=none" "$work/ffmpeg.gif")

printf "frames\t%d\tspeed %d ms\n" "$frames" "$speed"
printf "%-22s %10s %10s\n" "" "bytes" "best_s"
printf "%-22s %10d %10.3f\n" "celexport" "$(size "$work/ours.gif")" "$t_ours"
printf "%-22s %10d %10.3f\n" "gifsicle -O3 (frames)" "$(size "$work/gifsicle.gif")" "$t_gifsicle"
printf "%-22s %10d %10.3f\n" "ffmpeg (PPM frames)" "$(size "$work/ffmpeg.gif")" "$t_ffmpeg"
awk -v a="$(size "$work/ours.gif")" -v b="$(size "$work/gifsicle.gif")" -v ta="$t_ours" -v tf="$t_ffmpeg" 'BEGIN {
  printf "size against gifsicle -O3: %.3f (goal <= 1)\ntime against ffmpeg: %.3f (goal < 1)\n", a / b, ta / tf }'
