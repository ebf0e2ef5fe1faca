#!/usr/bin/env bash
# The cost of the show's sound: a flash-and-beep clip made by ffmpeg (SECONDS
# long, 10 pictures a second, a 1 kHz beep with every tenth), imported by
# celimport with its sound and without it (--no-sound), and each show played
# by celshow at its pace in real time against two devices in turn:
#   window     a window on an X server of its own (Xvfb), the sound through
#              SDL's audio (its dummy output where the machine has no sound card)
#   recording  a headless device that records (sound.wav with the sound)
# It prints the CPU time (user + system) of celshow and of the device for
# each show, and the ratio of the show with sound to the one without.
#   bench/sound.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
. bench/common.sh "${2:-build}" celshow celdisplay celimport
for tool in Xvfb ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

start_xvfb
# a machine without a sound card still runs the audio thread, into nothing
if [ ! -d /dev/snd ]; then export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}; fi

rate=35043/3500
flash="lt(mod(t*$rate,10),0.5)"
ffmpeg -v error -y \
  -f lavfi -i "color=c=black:s=640x480:r=$rate:d=$seconds,format=yuv420p,geq=lum='if(eq(mod(N,10),0),235,16)':cb=128:cr=128" \
  -f lavfi -i "aevalsrc='if($flash,0.5*sin(2*PI*1000*t),0)|if($flash,0.5*sin(2*PI*1000*t),0)':s=48000:d=$seconds" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
"$bin/celimport" -q "$work/clip.mp4" "$work/with.anm" >"$work/with.txt"
"$bin/celimport" -q --no-sound "$work/clip.mp4" "$work/without.anm" >/dev/null
# the play line's speed: the show's pace
speed=$(awk 'END { print $NF }' "$work/with.txt")

cpu() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }

printf 'load before: %s\n' "$(cat /proc/loadavg)"
printf '%-10s %-8s %9s %14s %14s\n' device show seconds "celshow cpu s" "device cpu s"
declare -A device_cpu celshow_cpu
for device in window recording; do
  for show in with without; do
    args=()
    [ "$device" = recording ] && args=(--headless --record "$work/rec-$show")
    /usr/bin/time -f '%U %S %e' -o "$work/device.time" "$bin/celdisplay" "${args[@]}" >/dev/null 2>"$work/device.err" &
    pid=$!
    for _ in $(seq 500); do "$bin/celdisplay" --status >/dev/null 2>&1 && break; sleep 0.01; done
    /usr/bin/time -f '%U %S %e' -o "$work/celshow.time" "$bin/celshow" "$work/$show.anm" "$speed" 1 >/dev/null 2>&1
    "$bin/celdisplay" --stop >/dev/null
    wait $pid
    device_cpu[$device.$show]=$(cpu "$work/device.time")
    celshow_cpu[$device.$show]=$(cpu "$work/celshow.time")
    printf '%-10s %-8s %9s %14s %14s\n' "$device" "$show" "$(awk '{ print $3 }' "$work/celshow.time")" \
      "${celshow_cpu[$device.$show]}" "${device_cpu[$device.$show]}"
  done
  awk -v d1="${device_cpu[$device.with]}" -v d0="${device_cpu[$device.without]}" \
      -v c1="${celshow_cpu[$device.with]}" -v c0="${celshow_cpu[$device.without]}" -v d="$device" 'BEGIN {
    printf "%-10s with/without: celshow %.2f, device %.2f (%+.3f s of CPU for the sound)\n",
           d, c1 / (c0 > 0 ? c0 : 0.001), d1 / (d0 > 0 ? d0 : 0.001), d1 - d0
  }'
done
[ -s "$work/rec-with/sound.wav" ] && printf 'sound.wav: %s bytes\n' "$(stat -c %s "$work/rec-with/sound.wav")"
printf 'load after: %s\n' "$(cat /proc/loadavg)"
