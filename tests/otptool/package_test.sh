#!/bin/sh
# The Debian package: `cpack -G DEB` makes one .deb, which is unpacked into
# a temporary root (dpkg-deb -x; nothing is installed on the machine) and
# run from there. Its dependencies are declared, and lintian (when at hand)
# finds no error in it.
# usage: package_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
(cd "$build" && cpack -G DEB -B "$tmp/out" >/dev/null 2>&1) || fail "cpack -G DEB failed"
set -- "$tmp"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one package: $*"
deb=$1
dpkg-deb -f "$deb" Depends | grep -q "libc6" || fail "no libc6 among its dependencies"
dpkg-deb -x "$deb" "$tmp/root"
tool=$tmp/root/usr/bin/otptool
"$tool" --version | grep -q "$tmp/root/usr/lib/otptool/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so" ||
  fail "--version does not name the packaged plug-in: $("$tool" --version)"
"$tool" > "$tmp/sample.txt" || fail "check of the built-in sample exits $?"
grep -q ": ok" "$tmp/sample.txt" || fail "no ok verdict: $(cat "$tmp/sample.txt")"
"$tool" sample -o "$tmp/a.bin"
"$tool" report "$tmp/a.bin" -o "$tmp/a.html" >/dev/null || fail "report exits $?"
for f in usr/share/man/man1/otptool.1.gz usr/share/bash-completion/completions/otptool \
         usr/share/doc/otptool/copyright usr/share/doc/otptool/changelog.gz; do
  [ -f "$tmp/root/$f" ] || fail "the package has no $f"
done
if command -v lintian >/dev/null 2>&1; then
  errors=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E:' || true)
  [ -z "$errors" ] || fail "lintian: $errors"
fi
echo "ok: $(basename "$deb") unpacked and run; $(dpkg-deb -f "$deb" Depends)"
