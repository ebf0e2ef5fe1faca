#!/usr/bin/env bash
# A clip of three one-second scenes whose colours do not meet (a fractal in
# reds and yellows, the test pattern in greens and cyans, the game of life in
# blues and purples: each scene mixes two of the three primaries), made into a
# colour show by celimport and into a GIF by ffmpeg's palettegen + paletteuse
# (its defaults), each scored scene by scene against the source:
#   - our show's pictures (celexport's PNG frames at 320x200);
#   - ffmpeg's GIF, and ffmpeg's GIF as the screen would show it ("ffm@6":
#     each level through the nearest 6-bit register, widened again);
#   - the palette records of our show, from celinfo (one a scene is the aim).
# The clip is 320x200 and lossless (FFV1 in a MOV whose time base is the
# retrace period) at one picture every two retrace periods, so show frame k is
# source picture k on both sides.
#   bench/colour_scenes.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh "${1:-build}" celimport celexport celinfo

rate=35043/1000
per=35 # pictures a scene
# each scene keeps two primaries, made from all three of the source's channels
red="colorchannelmixer=rr=.7:rg=.3:rb=0:gr=0:gg=.6:gb=.4:br=0:bg=0:bb=0"
green="colorchannelmixer=rr=0:rg=0:rb=0:gr=.7:gg=.3:gb=0:br=0:bg=.4:bb=.6"
blue="colorchannelmixer=rr=.6:rg=0:rb=.4:gr=0:gg=0:gb=0:br=0:bg=.3:bb=.7"
ffmpeg -v error -f lavfi -i "mandelbrot=size=320x200:rate=$rate,format=rgb24,$red" \
  -f lavfi -i "testsrc2=size=320x200:rate=$rate,format=rgb24,$green" \
  -f lavfi -i "life=size=320x200:rate=$rate:mold=10:life_color=#ffdd44:death_color=#102040:mold_color=#40a080:seed=3,format=rgb24,$blue" \
  -filter_complex "[0:v]trim=end_frame=$per[a];[1:v]trim=end_frame=$per[b];[2:v]trim=end_frame=$per[c];[a][b][c]concat=n=3:v=1:a=0" \
  -c:v ffv1 -pix_fmt bgr0 -video_track_timescale 70086 "$work/clip.mov"

mkdir -p "$work/f"
"$bin/celimport" -q -y "$work/clip.mov" "$work/show.anm" >/dev/null
"$bin/celexport" -y --no-aspect "$work/show.anm" "$work/f/%04d.png" >/dev/null 2>&1
ffmpeg -v error -i "$work/clip.mov" -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$work/ffmpeg.gif"

# PSNR (dB, the mean over the scene's pictures) of a video against the clip,
# pictures FROM to TO (TO not included); a fourth argument filters the video first
psnr() {
  ffmpeg -v info -nostats -i "$1" -i "$work/clip.mov" -lavfi \
    "[0:v]format=rgb24${4:+,$4},trim=start_frame=$2:end_frame=$3,settb=1/35,setpts=N[a];[1:v]format=rgb24,trim=start_frame=$2:end_frame=$3,settb=1/35,setpts=N[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
six="floor(val*63/255+0.5)*4+floor(floor(val*63/255+0.5)/16)"
screen="lutrgb=r='$six':g='$six':b='$six'"

printf "three scenes of %d pictures, 320x200; palette records in our show: %s\n" "$per" \
  "$("$bin/celinfo" --json "$work/show.anm" | sed -n 's/.*"records": {[^}]*"palette": \([0-9]*\).*/\1/p')"
printf "%-6s | %7s %7s %7s | %7s\n" scene "our dB" "ffm dB" "ffm@6" "ours-ffm"
names=(warm green purple)
for k in 0 1 2; do
  from=$((k * per)) to=$(((k + 1) * per))
  ours=$(psnr "$work/f/%04d.png" $from $to)
  theirs=$(psnr "$work/ffmpeg.gif" $from $to)
  theirs6=$(psnr "$work/ffmpeg.gif" $from $to "$screen")
  printf "%-6s | %7.2f %7.2f %7.2f | %+7.2f\n" "${names[$k]}" "$ours" "$theirs" "$theirs6" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a - b }')"
done
