#!/usr/bin/env bash
# celimport's colour shows against ffmpeg's palettegen + paletteuse (both at
# their defaults) on the same colour clips, made here by ffmpeg's own sources:
#   testsrc2   the test pattern: flat colours, a moving box, a counter
#   gradients  smooth gradients that turn
#   mandelbrot the fractal zooming in
#   life       the game of life with coloured mould
#   pan        footage-like: a still (the fractal, softened) panned, with moving grain
# Each clip is 320x200 already, so neither side scales it, and lossless (FFV1,
# RGB, in a MOV whose time base is the retrace period) at the screen's pace of
# one picture every two retrace periods, so show frame k is source picture k.
# For each clip it prints:
#   - PSNR (dB, all frames) of our show's pictures (celexport's PNG frames) and
#     of ffmpeg's GIF against the source pictures, and of ffmpeg's GIF as the
#     screen would show it ("ffm@6": each level through the 6-bit register
#     nearest to it, widened again as the screen widens it);
#   - CPU (user + system, best of RUNS) of celimport --grey luma, of celimport
#     (colour, the default for a colour source) and of ffmpeg's two-pass GIF;
#   - the bytes of our show, of celexport's GIF of it (at 1:1 when the export
#     takes --no-aspect) and of ffmpeg's GIF of the same frames at the same size.
#   bench/colour_vs_ffmpeg.sh [RUNS] [BUILD_DIR] [SECONDS]
# COLOUR="--colour --dither none" in the environment gives celimport other
# options for its colour show (an older build needs --colour).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/common.sh "${2:-build}" celimport celexport
seconds=${3:-4}
colour=${COLOUR:-}

# one picture every two retrace periods, exactly: the container keeps the time base
rate=35043/1000
declare -A clips=(
  [testsrc2]="testsrc2=size=320x200:rate=$rate"
  [gradients]="gradients=size=320x200:rate=$rate:speed=0.02:n=5:seed=7"
  [mandelbrot]="mandelbrot=size=320x200:rate=$rate"
  [life]="life=size=320x200:rate=$rate:mold=10:life_color=#ffdd44:death_color=#102040:mold_color=#40a080:seed=3"
  [pan]="mandelbrot=size=640x400:rate=$rate:start_scale=1.5:end_scale=1.5:outer=normalized_iteration_count,gblur=sigma=1.5,noise=alls=14:allf=t,crop=320:200:x='40+t*30':y='30+t*15'"
)
kinds=(testsrc2 gradients mandelbrot life pan)

has_no_aspect=$("$bin/celexport" --help 2>&1 | grep -c -- --no-aspect || true)
aspect=()
[ "$has_no_aspect" -gt 0 ] && aspect=(--no-aspect)

# PSNR (average over all frames, dB) of a video against the reference clip,
# frame by frame in order; a third argument filters the video first
psnr() {
  ffmpeg -v info -nostats -i "$1" -i "$2" \
    -lavfi "[0:v]format=rgb24${3:+,$3},settb=1/35,setpts=N[a];[1:v]format=rgb24,settb=1/35,setpts=N[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
# an 8-bit level as the screen shows it: the nearest 6-bit register, widened
six="floor(val*63/255+0.5)*4+floor(floor(val*63/255+0.5)/16)"
screen="lutrgb=r='$six':g='$six':b='$six'"

printf "%d s clips, 320x200, %s frames a second; CPU best of %d\n" "$seconds" "$rate" "$runs"
printf "%-10s | %7s %7s %7s | %6s %6s %6s %5s | %8s %8s %8s %5s\n" clip "our dB" "ffm dB" "ffm@6" "grey s" "col s" \
  "ffm s" "c/g" \
  "show B" "our GIF" "ffm GIF" "ratio"
for kind in "${kinds[@]}"; do
  d=$work/$kind
  mkdir -p "$d/f"
  ffmpeg -v error -f lavfi -i "${clips[$kind]}" -t "$seconds" -c:v ffv1 -pix_fmt bgr0 -video_track_timescale 70086 "$d/clip.mov"
  # shellcheck disable=SC2086
  "$bin/celimport" -q -y $colour "$d/clip.mov" "$d/show.anm" >/dev/null
  "$bin/celexport" -y "${aspect[@]}" "$d/show.anm" "$d/f/%04d.png" >/dev/null 2>&1
  "$bin/celexport" -y "${aspect[@]}" "$d/show.anm" "$d/ours.gif" >/dev/null 2>&1
  ffmpeg -v error -i "$d/clip.mov" -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$d/ffmpeg.gif"
  ours=$(psnr "$d/f/%04d.png" "$d/clip.mov")
  theirs=$(psnr "$d/ffmpeg.gif" "$d/clip.mov")
  theirs6=$(psnr "$d/ffmpeg.gif" "$d/clip.mov" "$screen")
  grey=$(cpu "$bin/celimport" -q -y --grey luma "$d/clip.mov" "$d/grey.anm")
  # shellcheck disable=SC2086
  col=$(cpu "$bin/celimport" -q -y $colour "$d/clip.mov" "$d/colour.anm")
  ffm=$(cpu ffmpeg -v error -y -i "$d/clip.mov" -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$d/ffmpeg2.gif")
  printf "%-10s | %7.2f %7.2f %7.2f | %6s %6s %6s %5s | %8d %8d %8d %5s\n" "$kind" "$ours" "$theirs" "$theirs6" \
    "$grey" "$col" "$ffm" \
    "$(ratio "$col" "$grey")" "$(size "$d/show.anm")" "$(size "$d/ours.gif")" "$(size "$d/ffmpeg.gif")" \
    "$(ratio "$(size "$d/ours.gif")" "$(size "$d/ffmpeg.gif")")"
done
