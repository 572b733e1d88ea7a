#!/bin/sh
# Creates the build tree's 32-bit Wine prefix if it is not there yet, and registers the build's
# video driver (capmsvc.dll) in it, as a user installing the package does: the Windows suite
# then runs with a Microsoft Video 1 compressor and an I420/IYUV decompressor, which Wine lacks.
# usage: make-wine-prefix.sh PREFIX [BINDIR]
set -e
prefix=$1
bindir=$2
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
if [ -n "$bindir" ]; then
  wine regsvr32 /s "$(winepath -w "$bindir/capmsvc.dll")" >/dev/null 2>&1
fi
wineserver -w 2>/dev/null || true
test -f "$prefix/system.reg"
