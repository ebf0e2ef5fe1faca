# What the benchmark scripts share, sourced after `cd` to the source tree:
#   . bench/common.sh BUILD_DIR PROGRAM...
# checks that the build has the programs ($bin is its bin/ folder), makes a
# work folder $work with a PC of its own (XDG_RUNTIME_DIR in it), and removes
# it at the end, with the display device stopped.
build=$1
shift
bin=$build/bin
for p in "$@"; do
  [ -x "$bin/$p" ] || { echo "build first: scripts/build" >&2; exit 1; }
done

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$bin/celdisplay" --stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# Starts a headless device that records into $work/rec, in the background
# (behind the command given, such as /usr/bin/time), its messages into
# $work/device.err, and waits until it answers for the PC.
start_recorder() {
  "$@" "$bin/celdisplay" --headless --record "$work/rec" >/dev/null 2>"$work/device.err" &
  for _ in $(seq 500); do "$bin/celdisplay" --status >/dev/null 2>&1 && break; sleep 0.01; done
}

# The least CPU time (user + system, in seconds) of $runs runs of the command,
# its output dropped; a failed run ends the script with its messages.
cpu() {
  local best=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    local t
    t=$(awk '{ printf "%.3f", $1 + $2 }' "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# A frame's stay as celshow gives it at a speed in ms: $ms (whole retrace
# periods of 1/70.086 s, at least one), in GIF's hundredths $cs, and as a rate
# of frames a second $rate.
frame_times() {
  ms=$(awk -v s="$1" 'BEGIN { p = 1000 / 70.086; n = int(s / p); if (n * p < s) n++; if (n < 1) n = 1; printf "%.3f", n * p }')
  cs=$(awk -v m="$ms" 'BEGIN { printf "%d", m / 10 + 0.5 }')
  rate=$(awk -v m="$ms" 'BEGIN { printf "%.6f", 1000 / m }')
}
size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
min() { printf '%s\n' "$@" | sort -n | head -1; }

# An X server of its own on a display number it picks itself ($DISPLAY), ended
# with the work folder.
start_xvfb() {
  mkfifo "$work/displayfd"
  exec {dfd}<>"$work/displayfd"
  Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -u "$dfd" number
  exec {dfd}<&-
  trap '"$bin/celdisplay" --stop >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
  export DISPLAY=:$number
  unset WAYLAND_DISPLAY
}

# The peers' GIFs of a show whose frames are DIR/f/NNNN.png and whose own GIF
# is DIR/ours.gif, at the rate of frame_times: gifsicle -O3 of per-frame GIFs
# made by ImageMagick (DIR/gifsicle_frames.gif), gifsicle -O3 of ours
# (DIR/gifsicle_ours.gif), and ffmpeg's palettegen + paletteuse (DIR/ffmpeg.gif).
gif_peers() {
  local d=$1 f
  for f in "$d"/f/*.png; do convert "$f" "${f%.png}.gif"; done
  gifsicle -O3 --loopcount=forever --delay "$cs" "$d"/f/*.gif >"$d/gifsicle_frames.gif"
  gifsicle -O3 "$d/ours.gif" >"$d/gifsicle_ours.gif"
  ffmpeg -v error -y -framerate "$rate" -i "$d/f/%04d.png" \
    -vf "split[a][b];[a]palettegen=max_colors=256:stats_mode=diff[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
    -loop 0 "$d/ffmpeg.gif"
}
