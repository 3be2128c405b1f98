#!/bin/sh
# otptool installed as a user installs it: `cmake --install` into a
# temporary prefix, the prefix moved elsewhere, and the tool run from there
# (the built-in sample, a lot's page, a diff): it must find its plug-in
# relative to itself and keep no path of the build; its manual page and
# bash completion are installed beside it.
# usage: install_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/first" >/dev/null
mv "$tmp/first" "$tmp/moved"
tool=$tmp/moved/bin/otptool
fail() { echo "FAIL: $*"; exit 1; }

version=$("$tool" --version)
echo "$version" | grep -q "$tmp/moved/lib/otptool/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so" ||
  fail "--version does not name the installed plug-in: $version"
if readelf -d "$tool" | grep -q "$build"; then fail "the tool keeps a path of the build"; fi
readelf -d "$tmp/moved/lib/otptool/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so" |
  grep -q "SONAME.*\[libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so\]" || fail "the plug-in lost its soname"

[ -f "$tmp/moved/share/man/man1/otptool.1.gz" ] || fail "no manual page installed"
[ -f "$tmp/moved/share/bash-completion/completions/otptool" ] || fail "no bash completion installed"
bash -c ". '$tmp/moved/share/bash-completion/completions/otptool'; complete -p otptool" >/dev/null ||
  fail "the installed completion does not load"

mkdir "$tmp/cwd"
for name in libc.so.6 libm.so.6 liblog.so libcutils.so libmmcamera_eeprom_util.so; do
  echo "not ELF" > "$tmp/cwd/$name"
done
(cd "$tmp/cwd" && "$tool" > "$tmp/sample.txt") ||
  fail "check of the built-in sample exits $? (run where files are named as its libraries)"
grep -q "ok" "$tmp/sample.txt" || fail "no verdict: $(cat "$tmp/sample.txt")"
"$tool" sample -o "$tmp/a.bin"
"$tool" make - -o "$tmp/b.bin" <<'JSON'
{"awb": {"r_over_g": 700}}
JSON
"$tool" report "$tmp/a.bin" "$tmp/b.bin" -o "$tmp/lot.html" >/dev/null || [ $? -eq 1 ] ||
  fail "report failed"
grep -q "<!DOCTYPE html>" "$tmp/lot.html" || fail "no page"
status=0
"$tool" diff "$tmp/a.bin" "$tmp/b.bin" > "$tmp/diff.txt" || status=$?
[ "$status" -eq 1 ] || fail "diff of two different images exits $status"
grep -q "awb" "$tmp/diff.txt" || fail "diff names no difference: $(cat "$tmp/diff.txt")"
echo "ok: installed, moved, and run from $tmp/moved"
