#!/bin/sh
# The plug-in's contract with the loader: soname, exactly four unversioned
# default-visibility exports, the four needed libraries and no others, bound
# at load, no run path, no initialiser of our own.
# usage: check_plugin_abi.sh READELF NM PLUGIN.so
set -u
readelf=$1 nm=$2 so=$3
fail=0
bad() { echo "FAIL: $*"; fail=1; }

dyn=$("$readelf" -dW "$so") || { echo "FAIL: cannot read $so"; exit 1; }

soname=$(printf '%s\n' "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so ] || bad "soname is '$soname'"

needed=$(printf '%s\n' "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
  "libc.so.6 libcutils.so liblog.so libmmcamera_eeprom_util.so " | \
  "libc.so libcutils.so liblog.so libmmcamera_eeprom_util.so ") ;;
  *) bad "DT_NEEDED is '$needed'" ;;
esac

printf '%s\n' "$dyn" | grep -q '(BIND_NOW)\|(FLAGS).*BIND_NOW' || bad "no BIND_NOW"
printf '%s\n' "$dyn" | grep -q '(FLAGS_1).*NOW' || bad "no FLAGS_1 NOW"
printf '%s\n' "$dyn" | grep -q '(RPATH)\|(RUNPATH)' && bad "has an RPATH or RUNPATH"
printf '%s\n' "$dyn" | grep -q '(VERDEF)' && bad "defines symbol versions"

# Defined dynamic symbols that others can bind to (local section symbols
# that some linkers emit cannot be bound): name, type, binding, visibility.
defined=$("$readelf" --dyn-syms -W "$so" | awk '$7 != "UND" && $5 != "LOCAL" && $1 ~ /^[0-9]+:$/ && $8 != "" { print $8, $4, $5, $6 }' | sort)
expected="lumdo_s5k3m3_ondrel_eeprom_format_calibration_data FUNC GLOBAL DEFAULT
lumdo_s5k3m3_ondrel_eeprom_format_lensshading FUNC GLOBAL DEFAULT
lumdo_s5k3m3_ondrel_eeprom_get_calibration_items FUNC GLOBAL DEFAULT
lumdo_s5k3m3_ondrel_eeprom_open_lib FUNC GLOBAL DEFAULT"
[ "$defined" = "$expected" ] || bad "defined dynamic symbols are:
$defined"
printf '%s\n' "$defined" | grep -q '@' && bad "exports carry symbol versions"

"$nm" -a "$so" | grep -q '_GLOBAL__sub_I_' && bad "has dynamic initialisation (_GLOBAL__sub_I_)"

[ $fail -eq 0 ] && echo "plug-in ABI ok: $so"
exit $fail
