#!/usr/bin/env bash
# celinfo describing a show against ffprobe describing the same show as a
# video: celinfo reads every record of the file (counts, changed pixels per
# frame, the length of a pass); ffprobe reads and decodes every frame of
# celexport's lossless FFV1 of it (-count_frames, one thread). Two shows of
# bench/bench_shows.py: a ball over a gradient (FRAMES frames) and a whole
# new screen every frame (FRAMES / 2). Prints the best CPU time (user +
# system) of RUNS runs of each, and the ratio celinfo / ffprobe.
#   bench/celinfo_vs_ffprobe.sh [FRAMES] [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1400}
runs=${2:-3}
. bench/common.sh "${3:-build}" celinfo celexport

printf "%-22s %7s %10s %10s %7s\n" show frames "celinfo s" "ffprobe s" ratio
for show in ball whole; do
  n=$([ "$show" = ball ] && echo "$frames" || echo $((frames / 2)))
  /usr/bin/python3 bench/bench_shows.py "$show" "$n" "$work/$show.anm"
  "$bin/celexport" -q -y "$work/$show.anm" "$work/$show.mkv"
  ours=$(cpu "$bin/celinfo" "$work/$show.anm")
  theirs=$(cpu ffprobe -v error -threads 1 -count_frames -show_entries stream=nb_read_frames,duration \
    -show_format "$work/$show.mkv")
  awk -v s="$show" -v n="$n" -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-22s %7d %10.3f %10.3f %7.2f\n", s, n, a, b, a / b }'
done
