#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what it holds and needs.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"
cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/celtools_*.deb)
contents=$(dpkg-deb -c "$deb")
fail=0
for path in ./usr/bin/celpress ./usr/bin/celshow ./usr/libexec/celtools/celdisplay \
            ./usr/share/man/man1/celpress.1 ./usr/share/man/man1/celshow.1 \
            ./usr/bin/celexport ./usr/bin/celinfo ./usr/share/man/man1/celexport.1 ./usr/share/man/man1/celinfo.1; do
  if ! grep -q " $path\$" <<<"$contents"; then echo "missing from package: $path"; fail=1; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# the libraries of the readers and of the exporter too
for lib in libsdl2-2.0-0 libc6 libstdc++6 libspng0 libjpeg62-turbo libgif7 libavformat59 libavcodec59 libswscale6 \
           libavutil57; do
  if ! grep -q "$lib" <<<"$depends"; then echo "missing dependency: $lib"; fail=1; fi
done
[ "$(dpkg-deb -f "$deb" Package)" = celtools ] || { echo "wrong package name"; fail=1; }
# the binaries in the package run
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/celpress" /? >/dev/null || { echo "packaged celpress does not run"; fail=1; }
"$work/root/usr/bin/celexport" --version >/dev/null || { echo "packaged celexport does not run"; fail=1; }
"$work/root/usr/bin/celinfo" --version >/dev/null || { echo "packaged celinfo does not run"; fail=1; }
exit $fail
