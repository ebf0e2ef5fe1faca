#!/usr/bin/env bash
# The window device against ffplay, in one run, on an X server of its own
# (Xvfb, 1280x1024, no window manager): each show plays PASSES passes at speed
# 0 (a frame every retrace, 70 a second) in celshow's window at 960x720, and
# ffplay plays the same frames as an FFV1 video of 960x720 made by celexport.
# It prints the CPU time (user + system) of the display device and of ffplay,
# per frame and in all, and their ratio, for two shows: a ball rolling over a
# gradient (a few percent of the screen changes each frame) and a whole new
# screen every frame.
#   bench/window_vs_ffplay.sh [PASSES] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
passes=${1:-20}
. bench/common.sh "${2:-build}" celshow celdisplay celexport
for tool in Xvfb ffplay; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

start_xvfb

cpu() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }

printf 'load before: %s\n' "$(cat /proc/loadavg)"
printf '%-14s %7s %12s %12s %12s %12s %7s\n' show frames "device cpu s" "ffplay cpu s" "device ms/f" "ffplay ms/f" ratio
for show in ball whole; do
  frames=$([ "$show" = ball ] && echo 140 || echo 70)
  /usr/bin/python3 bench/bench_shows.py "$show" "$frames" "$work/$show.anm"
  # the device, started by hand so that its CPU time is its own; it shows a window
  /usr/bin/time -f '%U %S %e' -o "$work/device.time" "$bin/celdisplay" >/dev/null 2>"$work/device.err" &
  device=$!
  for _ in $(seq 500); do "$bin/celdisplay" --status >/dev/null 2>&1 && break; sleep 0.01; done
  "$bin/celshow" "$work/$show.anm" 0 "$passes" >/dev/null
  "$bin/celdisplay" --stop >/dev/null
  wait $device
  "$bin/celexport" -q -y --scale 3 --aspect --repeat "$passes" "$work/$show.anm" "$work/$show.mkv"
  /usr/bin/time -f '%U %S %e' -o "$work/ffplay.time" ffplay -loglevel quiet -autoexit -an "$work/$show.mkv" >/dev/null 2>&1
  n=$((frames * passes))
  awk -v s="$show" -v n="$n" -v d="$(cpu "$work/device.time")" -v f="$(cpu "$work/ffplay.time")" 'BEGIN {
    printf "%-14s %7d %12.3f %12.3f %12.3f %12.3f %7.2f\n", s, n, d, f, 1000 * d / n, 1000 * f / n, d / f
  }'
done
printf 'load after: %s\n' "$(cat /proc/loadavg)"
