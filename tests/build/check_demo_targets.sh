#!/bin/sh
# The main job builds the programs and the example, never a test, benchmark
# or page: the commands that the build tool would run for `demo`, asked of it
# without running them.
#   check_demo_targets.sh NINJA BUILD_DIR
set -eu
out=$("$1" -C "$2" -t commands demo)
for needed in celpress celshow celdisplay drawcells; do
  if ! printf '%s\n' "$out" | grep -q -- "-o [^ ]*$needed\( \|$\)"; then
    echo "demo does not build $needed"
    exit 1
  fi
done
extra=$(printf '%s\n' "$out" | grep -E -- '-o [^ ]*(tests|bench|fuzz)/|em\+\+|\.wasm' || true)
if [ -n "$extra" ]; then
  echo "demo builds more than it needs:"
  printf '%s\n' "$extra" | cut -c1-200
  exit 1
fi
echo "demo builds celpress, celshow, celdisplay and drawcells, and no test, benchmark or page"
