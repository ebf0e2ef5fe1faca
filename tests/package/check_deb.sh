#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what it holds and
# needs; then installs the build under another prefix and checks that the
# manual pages name that prefix's folders.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"
cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/celtools_*.deb)
contents=$(dpkg-deb -c "$deb")
fail=0
paths=(./usr/bin/celpress ./usr/bin/celshow ./usr/bin/celdisplay
       ./usr/share/man/man1/celpress.1 ./usr/share/man/man1/celshow.1 ./usr/share/man/man1/celdisplay.1
       ./usr/bin/celexport ./usr/bin/celinfo ./usr/share/man/man1/celexport.1 ./usr/share/man/man1/celinfo.1
       ./usr/bin/celimport ./usr/share/man/man1/celimport.1 ./usr/share/man/man5/celanm.5
       ./usr/bin/celedit ./usr/share/man/man1/celedit.1
       ./usr/share/doc/celtools/copyright ./usr/share/doc/celtools/LICENSE ./usr/share/doc/celtools/README.md)
# celhtml and the studio (one page that opens from disk) come with the browser
# player, in a build that has it
[ -x bin/celhtml ] && paths+=(./usr/bin/celhtml ./usr/share/man/man1/celhtml.1 ./usr/share/celtools/celstudio.html)
for path in "${paths[@]}"; do
  if ! grep -q " $path\$" <<<"$contents"; then echo "missing from package: $path"; fail=1; fi
done
if grep -q "libexec" <<<"$contents"; then echo "the device is no longer in libexec"; fail=1; fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# the libraries of the readers and of the exporter too
for lib in libsdl2-2.0-0 libc6 libstdc++6 libspng0 libjpeg62-turbo libgif7 libavformat59 libavcodec59 libswscale6 \
           libavutil57 libavfilter8 libimagequant0 zlib1g libcairo2; do
  if ! grep -q "$lib" <<<"$depends"; then echo "missing dependency: $lib"; fail=1; fi
done
[ "$(dpkg-deb -f "$deb" Package)" = celtools ] || { echo "wrong package name"; fail=1; }
# the binaries in the package run
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/celpress" /? >/dev/null || { echo "packaged celpress does not run"; fail=1; }
"$work/root/usr/bin/celdisplay" --help 2>/dev/null || { echo "packaged celdisplay does not run"; fail=1; }
"$work/root/usr/bin/celimport" --help >/dev/null || { echo "packaged celimport does not run"; fail=1; }
"$work/root/usr/bin/celedit" --help >/dev/null || { echo "packaged celedit does not run"; fail=1; }

# The copyright file is machine-readable (Debian's parser, strict): every
# Files paragraph has its copyright and a licence whose text is given, and
# it covers the font and the rest of the source.
/usr/bin/python3 - "$work/root/usr/share/doc/celtools/copyright" <<'PY' || fail=1
import sys
import debian.copyright as dc
with open(sys.argv[1], encoding="utf-8") as f:
    c = dc.Copyright(f, strict=True)
ok = True
if c.header.format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    print("copyright: Format is not the machine-readable format:", c.header.format); ok = False
texts = {p.license.synopsis for p in c.all_license_paragraphs()}
for p in c.all_files_paragraphs():
    if not p.copyright or not p.license:
        print("copyright: a Files paragraph lacks Copyright or License:", p.files); ok = False
    elif not p.license.text and p.license.synopsis not in texts:
        print("copyright: no text for licence", p.license.synopsis); ok = False
for name in ("compiler/celpress.cpp", "platform/pc/font8x8.cpp"):
    if c.find_files_paragraph(name) is None:
        print("copyright: nothing covers", name); ok = False
if c.find_files_paragraph("platform/pc/font8x8.cpp").files == ("*",):
    print("copyright: the font has no paragraph of its own"); ok = False
sys.exit(0 if ok else 1)
PY

# the manual pages name the folders the package installs to
man=$work/root/usr/share/man/man1
if grep -l "@CEL_" "$man"/*.1 "$work"/root/usr/share/man/man5/*.5; then echo "a manual page keeps a placeholder"; fail=1; fi
grep -q '/usr/bin/celdisplay' "$man/celdisplay.1" || { echo "celdisplay(1) does not name /usr/bin/celdisplay"; fail=1; }
grep -q '/usr/bin' "$man/celshow.1" || { echo "celshow(1) does not name /usr/bin"; fail=1; }
for page in "$man"/*.1 "$work"/root/usr/share/man/man5/*.5; do
  lint=$(mandoc -T lint -W warning "$page" 2>&1 || true)
  [ -z "$lint" ] || { echo "$lint"; fail=1; }
done

# installed elsewhere, they name that prefix instead
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/celtools >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
staged=$work/stage/opt/celtools
[ -x "$staged/bin/celdisplay" ] || { echo "celdisplay is not installed in bin"; fail=1; }
grep -q '/opt/celtools/bin/celdisplay' "$staged/share/man/man1/celdisplay.1" ||
  { echo "celdisplay(1) does not name the prefix /opt/celtools"; fail=1; }
grep -q '/opt/celtools/share/doc/celtools' "$staged/share/man/man1/celdisplay.1" ||
  { echo "celdisplay(1) does not name the documents' folder under /opt/celtools"; fail=1; }
if grep -q '/usr/bin' "$staged"/share/man/man1/*.1; then echo "a page installed under /opt names /usr/bin"; fail=1; fi
"$work/root/usr/bin/celexport" --version >/dev/null || { echo "packaged celexport does not run"; fail=1; }
"$work/root/usr/bin/celinfo" --version >/dev/null || { echo "packaged celinfo does not run"; fail=1; }
exit $fail
