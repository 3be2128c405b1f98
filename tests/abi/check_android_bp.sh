#!/bin/sh
# Android.bp builds the plug-in from the same sources as CMake.
# usage: check_android_bp.sh Android.bp plugin_sources.txt
set -u
bp=$(sed -n '/srcs: \[/,/\]/p' "$1" | grep -o '"[^"]*"' | tr -d '"' | sort)
cm=$(sort "$2" | sed '/^$/d')
if [ "$bp" != "$cm" ]; then
  echo "FAIL: Android.bp srcs differ from the CMake build:"
  echo "Android.bp:"; echo "$bp"; echo "CMake:"; echo "$cm"
  exit 1
fi
echo "Android.bp lists the CMake plug-in sources"
