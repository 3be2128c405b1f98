#!/bin/sh
# The Debian package: `cpack -G DEB` makes one .deb, which is unpacked into
# a temporary root (dpkg-deb -x; nothing is installed on the machine) and
# run from there. Its dependencies are declared, and lintian (when at hand)
# finds no error in it. It ships a station as a service: the unit, its
# user and an example of its settings.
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
         usr/share/doc/otptool/copyright usr/share/doc/otptool/changelog.gz \
         usr/lib/systemd/system/otptool-watch@.service usr/lib/sysusers.d/otptool.conf \
         usr/share/doc/otptool/examples/watch-station.conf \
         usr/lib/systemd/system/otptool-serve.service usr/share/doc/otptool/examples/serve.conf; do
  [ -f "$tmp/root/$f" ] || fail "the package has no $f"
done
# The station's user, as the package's postinst makes it, made in the
# temporary root (the machine's own users are left alone).
dpkg-deb -e "$deb" "$tmp/control"
grep -q "systemd-sysusers /usr/lib/sysusers.d/otptool.conf" "$tmp/control/postinst" ||
  fail "the postinst makes no user"
if command -v systemd-sysusers >/dev/null 2>&1; then
  mkdir -p "$tmp/root/etc"
  systemd-sysusers --root="$tmp/root" "$tmp/root/usr/lib/sysusers.d/otptool.conf" >/dev/null 2>&1 ||
    fail "systemd-sysusers refuses the package's user"
  grep -q '^otptool:x:[0-9]*:[0-9]*:otptool station:/nonexistent:' "$tmp/root/etc/passwd" ||
    fail "no otptool user: $(cat "$tmp/root/etc/passwd")"
fi
# The unit, an instance of it with the example's settings, as systemd reads
# it: not a word from systemd-analyze verify.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$tmp/root/etc/otptool"
  cp "$tmp/root/usr/share/doc/otptool/examples/watch-station.conf" "$tmp/root/etc/otptool/watch-A.conf"
  cp -n /lib/systemd/system/*.target "$tmp/root/usr/lib/systemd/system/" 2>/dev/null || true
  cp "$tmp/root/usr/share/doc/otptool/examples/serve.conf" "$tmp/root/etc/otptool/serve.conf"
  for unit in otptool-watch@A.service otptool-serve.service; do
    said=$(systemd-analyze verify --man=no --root="$tmp/root" $unit 2>&1) ||
      fail "systemd-analyze verify $unit: $said"
    [ -z "$said" ] || fail "systemd-analyze verify $unit: $said"
  done
fi
if command -v lintian >/dev/null 2>&1; then
  errors=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E:' || true)
  [ -z "$errors" ] || fail "lintian: $errors"
fi
echo "ok: $(basename "$deb") unpacked and run; $(dpkg-deb -f "$deb" Depends)"
