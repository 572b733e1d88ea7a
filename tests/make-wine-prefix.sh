#!/bin/sh
# Creates the build tree's 32-bit Wine prefix if it is not there yet.
set -e
prefix=$1
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w 2>/dev/null || true
test -f "$prefix/system.reg"
