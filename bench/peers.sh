#!/usr/bin/env bash
# Every figure of our tools against their peers, in one run: each benchmark
# below runs as it would alone, and its table is printed under a heading,
# with the time it took. Each table has our figure, the peer's and the ratio
# (ours / the peer's; below 1 is ahead):
#   GIF export      celexport against ffmpeg palettegen+paletteuse and gifsicle -O3
#                   (bench/gif_vs_peers.sh where it exists, else bench/gif_export.sh)
#   APNG, MP4       celexport against ffmpeg -f apng and libx264 at its defaults
#                   (bench/export_vs_ffmpeg.sh)
#   import          celimport against ffmpeg on a video and on JPEG stills
#                   (bench/import_vs_ffmpeg.sh)
#   terminal        sixel and symbols against chafa (bench/terminal_vs_chafa.py)
#   window          the window device against ffplay (bench/window_vs_ffplay.sh)
#   celinfo         against ffprobe (bench/celinfo_vs_ffprobe.sh)
#   celpress        against a bare giflib decode (bench/gif_vs_giflib.sh)
# --quick: fewer runs, frames and passes, for a figure of each in a few minutes
# (the full run takes longer; its figures are the best of 3 runs or more).
#   bench/peers.sh [--quick] [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
quick=false
if [ "${1:-}" = --quick ]; then
  quick=true
  shift
fi
build=${1:-build}

failed=()
section() {  # title, command...
  local title=$1 start end
  shift
  printf '\n== %s\n' "$title"
  start=$(date +%s.%N)
  if ! "$@"; then failed+=("$title"); echo "(failed: $*)"; fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "(%.0f s)\n", b - a }'
}

printf 'peers.sh %s, build %s, %s\n' "$($quick && echo --quick || echo full)" "$build" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
if $quick; then
  runs=1
  gif_args=(40 1 "$build")
  export_args=(60 1 "$build" ball video)
  passes=5
  celinfo_args=(700 1 "$build")
  giflib_runs=2
else
  runs=3
  gif_args=(40 3 "$build")
  export_args=(150 3 "$build")
  passes=20
  celinfo_args=(1400 3 "$build")
  giflib_runs=5
fi

if [ -x bench/gif_vs_peers.sh ]; then
  section "GIF export against ffmpeg and gifsicle" bench/gif_vs_peers.sh "${gif_args[@]}"
else
  section "GIF export against ffmpeg and gifsicle (wall time)" bench/gif_export.sh "${gif_args[@]}"
fi
section "APNG and MP4 export against ffmpeg (CPU)" bench/export_vs_ffmpeg.sh "${export_args[@]}"
section "celimport against ffmpeg: video and JPEG stills (CPU)" bench/import_vs_ffmpeg.sh "$runs" "$build"
section "terminal: sixel and symbols against chafa" /usr/bin/python3 bench/terminal_vs_chafa.py "$build" symbols sixel
section "window against ffplay (CPU)" bench/window_vs_ffplay.sh "$passes" "$build"
section "celinfo against ffprobe (CPU)" bench/celinfo_vs_ffprobe.sh "${celinfo_args[@]}"
section "celpress against a bare giflib decode (CPU)" env RUNS="$giflib_runs" bench/gif_vs_giflib.sh "$build"

printf '\nload: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
