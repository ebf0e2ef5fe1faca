#!/usr/bin/env bash
# What MP4 default to take: for each size (--scale N --aspect) and quality
# (--crf) given, celexport's MP4 of each of bench/make_shows.py's shows (the hard ones too), its
# bytes, its CPU time (user + system, best of RUNS) and its PSNR against the
# show's own frames at the same size (celexport's lossless FFV1 of it), by
# ffmpeg's psnr filter in RGB: the worst frame's and the mean.
# The last lines name the cheapest size and quality whose worst frame of every
# show keeps GOAL dB (default 40).
#   bench/mp4_quality.sh [FRAMES] [RUNS] [BUILD_DIR]
# SCALES, CRFS and GOAL in the environment change what is tried
# (default: SCALES="1 2 3", CRFS="14 16 18 20 22 24").
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-60}
runs=${2:-1}
. bench/common.sh "${3:-build}" celexport
scales=${SCALES:-1 2 3}
crfs=${CRFS:-14 16 18 20 22 24}
goal=${GOAL:-40}
speed=40
shows=(ball texture video sprites palette dither noise speckle tiles cycle)
# the grey shows are held to the goal; a colour one is bounded by the video's
# half-size colour planes (4:2:0), which no crf changes, and is shown only
grey=" ball texture video sprites speckle tiles "

python3 bench/make_shows.py "$work/shows" "$frames"

: >"$work/all.tsv"
printf "%-8s %5s %4s %10s %8s %9s %9s\n" show scale crf bytes cpu "min dB" "mean dB"
for show in "${shows[@]}"; do
  anm=$work/shows/$show.anm
  for scale in $scales; do
    ref=$work/$show-$scale.mkv
    "$bin/celexport" -q -y --speed "$speed" --scale "$scale" --aspect "$anm" "$ref"
    for crf in $crfs; do
      out=$work/$show-$scale-$crf.mp4
      t=$(cpu "$bin/celexport" -q -y --speed "$speed" --scale "$scale" --aspect --crf "$crf" "$anm" "$out")
      # frame by frame in order, whatever each container's clock
      ffmpeg -v fatal -i "$out" -i "$ref" -fps_mode passthrough -f null - -lavfi \
        "[0:v]settb=1/100,setpts=N,format=rgb24[a];[1:v]settb=1/100,setpts=N,format=rgb24[b];[a][b]psnr=stats_file=$work/psnr.log"
      read -r lo mean < <(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) { split($i, v, ":"); x = v[2] == "inf" ? 99 : v[2];
        if (n == 0 || x < lo) lo = x; s += x; n++ } } END { printf "%.2f %.2f\n", lo, s / n }' "$work/psnr.log")
      printf "%-8s %5d %4d %10d %8.3f %9.2f %9.2f\n" "$show" "$scale" "$crf" "$(stat -c %s "$out")" "$t" "$lo" "$mean"
      [[ $grey == *" $show "* ]] && printf "%s\t%s\t%s\t%s\t%s\n" "$show" "$scale" "$crf" "$t" "$lo" >>"$work/all.tsv"
    done
  done
done
# the cheapest (size, crf) whose every grey show keeps the goal
awk -F'\t' -v goal="$goal" -v n="$(wc -w <<<"$grey")" '
  { k = $2 " " $3; cpu[k] += $4; if ($5 < goal) bad[k] = 1; seen[k]++ }
  END {
    for (k in cpu) if (!bad[k] && seen[k] == n && (best == "" || cpu[k] < cpu[best])) best = k
    for (k in cpu) printf "scale %s crf %s: %.3f s over the shows%s\n", substr(k, 1, index(k, " ") - 1), substr(k, index(k, " ") + 1), cpu[k], bad[k] ? " (below the goal)" : ""
    if (best == "") print "no size and quality keeps " goal " dB on every grey show"
    else { split(best, b, " "); printf "cheapest keeping %s dB on every grey show: --scale %s --aspect --crf %s\n", goal, b[1], b[2] }
  }' "$work/all.tsv" | sort -t: -k1,1 -V
