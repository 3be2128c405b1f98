#!/bin/sh
# The plug-in loads and logs through Debian's own Android logging library
# (package android-liblog, Android 10's liblog) found through
# LD_LIBRARY_PATH. Its logger hook predates API 30, so otptool reads the
# lines from what that library writes to stderr.
# usage: debian_liblog.sh OTPTOOL
set -u
dir=/usr/lib/x86_64-linux-gnu/android
[ -e "$dir/liblog.so" ] || { echo "FAIL: $dir/liblog.so missing (install android-liblog)"; exit 1; }
out=$(LD_LIBRARY_PATH=$dir "$1" check --json --log) || { echo "FAIL: otptool exited $?"; echo "$out"; exit 1; }
fail=0
expect() { printf '%s\n' "$out" | grep -qF -- "$1" || { echo "FAIL: no '$1'"; fail=1; }; }
expect '"log_source":"stderr"'
expect '"status":"ok"'
# Each message exactly, without the line's tag, time and ids.
expect '"log":["<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_calibration_data: 21: lumdo_s5k3m3_ondrel_eeprom_format_calibration_data\n"'
expect 'print_matrix: '
expect 'is_wbc:1,is_afc:1,is_lsc:1,is_dpc:0,is_insensor:0,  is_ois:0'
# The library really was Debian's.
LD_LIBRARY_PATH=$dir LD_DEBUG=libs "$1" check >/dev/null 2>"${TMPDIR:-/tmp}/ld_debug.$$"
grep -q "$dir/liblog.so" "${TMPDIR:-/tmp}/ld_debug.$$" || { echo "FAIL: Debian's liblog was not loaded"; fail=1; }
rm -f "${TMPDIR:-/tmp}/ld_debug.$$"
[ $fail -eq 0 ] && echo "plug-in logs through $dir/liblog.so"
exit $fail
