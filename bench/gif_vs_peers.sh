#!/usr/bin/env bash
# celexport's GIF against its peers, from one run, on the same frames:
#   - a 300-frame mandelbrot show (ffmpeg's lavfi source, made a show by
#     celimport): CPU of celexport against ffmpeg's palettegen + paletteuse on
#     the show's frames (celexport's own PNG frames, the screens celshow
#     shows), and bytes against the smaller of ffmpeg's GIF and gifsicle -O3
#     of our own GIF;
#   - the shows of bench/make_shows.py (the hard ones too: still dithered,
#     noisy and textured backdrops under small moving things, a palette that
#     turns): bytes against the smallest of gifsicle -O3 of per-frame GIFs,
#     gifsicle -O3 of ours, and ffmpeg;
#   - peak resident memory of the export at 100 and 1,000 frames (ball, and
#     mandelbrot with the size of its show file beside it).
# CPU is user + system time, the least of RUNS runs.
# Goals: CPU ratio <= 1.0, sizes <= 1.0, RSS(1000) - RSS(100) <= 8 MB.
#   bench/gif_vs_peers.sh [RUNS] [BUILD_DIR] [FRAMES_OF_THE_FIVE_SHOWS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
frames=${3:-40}
. bench/common.sh "${2:-build}" celexport celimport
for tool in ffmpeg gifsicle convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "gif_vs_peers: $tool is missing (scripts/setup)" >&2; exit 1; }
done

speed=40  # ms a frame: 3 retrace periods, 4 hundredths in the GIF
frame_times "$speed"
# cpu LABEL COMMAND...: the least user + system seconds of $runs runs, into $cpu;
# the peak RSS (KB) of the last run into $rss
cpu() {
  cpu="" rss=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r u s kb <"$work/time"
    local t
    t=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')
    if [ -z "$cpu" ] || awk "BEGIN{exit !($t < $cpu)}"; then cpu=$t; fi
    rss=$kb
  done
}

mandelbrot() {  # FRAMES OUT.ANM
  ffmpeg -v error -y -f lavfi -i "mandelbrot=size=320x240:rate=25" -frames:v "$1" -c:v ffv1 "$work/m$1.mkv"
  "$bin/celimport" -y --grey luma --speed "$speed" "$work/m$1.mkv" "$2" >/dev/null
}

printf "%-34s %12s %12s %8s %s\n" measure ours peer ratio goal
row() { printf "%-34s %12s %12s %8s %s\n" "$@"; }

# The mandelbrot show: CPU and bytes.
mandelbrot 300 "$work/m300.anm"
mkdir "$work/m300"
"$bin/celexport" -q "$work/m300.anm" "$work/m300/%04d.png" 2>/dev/null
cpu "$bin/celexport" -y -q "$work/m300.anm" "$work/m300.gif"
ours_cpu=$cpu
cpu ffmpeg -v error -y -framerate "$rate" -i "$work/m300/%04d.png" \
  -vf "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
  -loop 0 "$work/m300-ffmpeg.gif"
row "mandelbrot 300: CPU s vs ffmpeg" "$ours_cpu" "$cpu" "$(ratio "$ours_cpu" "$cpu")" "<= 1.0"
gifsicle -O3 "$work/m300.gif" >"$work/m300-gifsicle.gif"
peer=$(min "$(size "$work/m300-ffmpeg.gif")" "$(size "$work/m300-gifsicle.gif")")
row "mandelbrot 300: bytes vs best" "$(size "$work/m300.gif")" "$peer" "$(ratio "$(size "$work/m300.gif")" "$peer")" \
  "<= 1.0"

# The shows: bytes against the smallest peer.
python3 bench/make_shows.py "$work/shows" "$frames"
for show in ball texture video sprites palette dither noise speckle tiles cycle; do
  d=$work/$show
  mkdir -p "$d/f"
  anm=$work/shows/$show.anm
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/f/%04d.png" 2>/dev/null
  "$bin/celexport" -q --speed "$speed" "$anm" "$d/ours.gif"
  gif_peers "$d"
  peer=$(min "$(size "$d/gifsicle_frames.gif")" "$(size "$d/gifsicle_ours.gif")" "$(size "$d/ffmpeg.gif")")
  row "$show ($frames frames): bytes vs best" "$(size "$d/ours.gif")" "$peer" "$(ratio "$(size "$d/ours.gif")" "$peer")" \
    "<= 1.0"
done

# Memory against the show's length: the writer's own (the ball of
# bench/make_shows.py, whose file grows little with each frame), and the whole
# export of mandelbrot, whose file grows ~38 KB a frame (read as it plays).
runs=1
python3 - "$work" <<'PY'
import os, sys
sys.path.insert(0, "bench")
import make_shows as m
for n in (100, 1000):
    m.write_show(os.path.join(sys.argv[1], "ball%d.anm" % n), m.ball(n))
PY
cpu "$bin/celexport" -y -q --speed "$speed" "$work/ball100.anm" "$work/b100.gif"
rss100=$rss
cpu "$bin/celexport" -y -q --speed "$speed" "$work/ball1000.anm" "$work/b1000.gif"
row "ball: peak RSS KB, 1000 vs 100" "$rss" "$rss100" "+$((rss - rss100))" "<= +8192"
mandelbrot 100 "$work/m100.anm"
mandelbrot 1000 "$work/m1000.anm"
cpu "$bin/celexport" -y -q "$work/m100.anm" "$work/m100.gif"
rss100=$rss
cpu "$bin/celexport" -y -q "$work/m1000.anm" "$work/m1000.gif"
row "mandelbrot: peak RSS KB, 1000 vs 100" "$rss" "$rss100" "+$((rss - rss100))" "<= +8192"
row "  the show files, KB" "$(($(size "$work/m1000.anm") / 1024))" "$(($(size "$work/m100.anm") / 1024))" \
  "+$((($(size "$work/m1000.anm") - $(size "$work/m100.anm")) / 1024))" "(read as played)"
echo "peers: ffmpeg palettegen+paletteuse (diff) of celexport's PNG frames; gifsicle -O3 of our GIF;"
echo "       for make_shows.py's shows also gifsicle -O3 of per-frame GIFs made by ImageMagick"
