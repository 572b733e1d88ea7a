#!/bin/sh
# The main job: builds the native preset (installing what is missing, as root) and runs
# `captool demo` into the folder given (default: ./demo-out).
#
# With --windows, the same on the Windows build under Wine: builds the mingw-i686 preset and
# its package (capsupport-<version>-win32.zip), makes a fresh Wine prefix under the build tree
# (build/mingw-i686/demo-wineprefix), installs the package into it (C:\capsupport), registers
# the video codec (regsvr32 capmsvc.dll: Wine has no Microsoft Video 1 compressor) and runs
# `captool.exe demo` there into the folder given, AVI export included.
# usage: scripts/demo.sh [--windows] [DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/packages.sh"
windows=
if [ "${1:-}" = --windows ]; then
  windows=1
  shift
fi
dir=${1:-demo-out}
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
cd "$here"

if [ -z "$windows" ]; then
  cap_ensure_packages $CAP_PACKAGES_NATIVE
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs" --target captool >/dev/null
  exec "$here/build/native/bin/captool" demo "$dir"
fi

cap_ensure_packages $CAP_PACKAGES_WINDOWS
# Windows need an X display: a virtual one when there is none, for the whole run (the prefix is
# made under it too).
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --windows "$dir"
fi
build=$here/build/mingw-i686
cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 -j "$jobs" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/capsupport-$version-win32.zip
[ -f "$zip" ] || { echo "demo: no package $zip" >&2; exit 1; }

WINEPREFIX=$build/demo-wineprefix
WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
rm -rf "$WINEPREFIX"
mkdir -p "$dir"
wineboot --init >/dev/null 2>&1 || true
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "demo: the Wine prefix could not be made" >&2; exit 1; }
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
mv "$WINEPREFIX/drive_c/capsupport-$version-win32" "$WINEPREFIX/drive_c/capsupport"
wine regsvr32 /s 'C:\capsupport\capmsvc.dll' >/dev/null 2>&1 || { echo "demo: regsvr32 capmsvc.dll failed" >&2; exit 1; }
wineserver -w
# captool.exe runs from its folder, which holds the DLLs; the demo's folder is the Unix one
# seen through Wine's Z: drive.
cd "$WINEPREFIX/drive_c/capsupport"
exec wine captool.exe demo "$(winepath -w "$dir")"
