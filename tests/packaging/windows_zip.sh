#!/bin/sh
# The Windows package as an integrator gets it: CPack's capsupport-<version>-win32.zip holds the
# stripped DLLs and captool.exe, the headers, both kinds of import library, the .def files and
# README-windows.txt; unpacked into a fresh Wine prefix, its codec registers (and unregisters,
# giving back the entry it replaced), and examples/host built against its capsupport.lib and
# capjpeg.lib runs there, AVI export included.
# usage: windows_zip.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
set -eu
src=$1
build=$2
work=$3
version=$4
fail() { echo "windows_zip: $*" >&2; exit 1; }
# The Wine prefix is made and used under one X display (a virtual one when there is none).
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work/zip"
(cd "$build" && cpack -G ZIP -B "$work/zip") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack made no package"; }
zip=$work/zip/capsupport-$version-win32.zip
[ -f "$zip" ] || fail "no capsupport-$version-win32.zip: $(ls "$work/zip")"

export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init > /dev/null 2>&1 || true
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || fail "the fresh Wine prefix could not be made"
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
pkg=$WINEPREFIX/drive_c/capsupport-$version-win32
for f in capsupport.dll capjpeg.dll capmsvc.dll captool.exe capsupport.h capjpeg.h capsupport.lib capjpeg.lib \
         libcapsupport.dll.a libcapjpeg.dll.a capsupport.def capjpeg.def README-windows.txt; do
  [ -f "$pkg/$f" ] || fail "$f is not in the package"
done
for f in capsupport.dll capjpeg.dll capmsvc.dll captool.exe; do
  if i686-w64-mingw32-objdump -h "$pkg/$f" | grep -q debug; then fail "$f carries debug sections"; fi
done
# The Microsoft import library binds the stdcall symbol to the undecorated export.
i686-w64-mingw32-nm "$pkg/capsupport.lib" | grep -q ' T _Dll_Start_Rtn@0$' || fail "capsupport.lib lacks _Dll_Start_Rtn@0"
grep -q "regsvr32 capmsvc.dll" "$pkg/README-windows.txt" || fail "README-windows.txt does not say how to register the codec"

# Registration: the names Wine lacks point at the package's driver; an entry it replaces is
# given back by unregistering, and the others go again.
drivers='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32'
value() { wine reg query "$drivers" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
wine reg add "$drivers" /v vidc.IYUV /t REG_SZ /d earlier.dll /f > /dev/null 2>&1
wine regsvr32 /s 'C:\capsupport-'"$version"'-win32\capmsvc.dll' > /dev/null 2>&1 || fail "regsvr32 capmsvc.dll failed"
for name in vidc.MSVC vidc.I420 vidc.IYUV; do
  case $(value $name) in *capmsvc.dll) ;; *) fail "$name is '$(value $name)' after registering" ;; esac
done
# The package moved: registering the copy in its new folder takes the entries over, and the
# entry to give back stays the one replaced first.
mkdir -p "$WINEPREFIX/drive_c/moved"
cp "$pkg/capmsvc.dll" "$WINEPREFIX/drive_c/moved/"
wine regsvr32 /s 'C:\moved\capmsvc.dll' > /dev/null 2>&1 || fail "regsvr32 of the moved capmsvc.dll failed"
case $(value vidc.IYUV) in *moved*capmsvc.dll) ;; *) fail "vidc.IYUV is '$(value vidc.IYUV)' after registering the moved copy" ;; esac
wine regsvr32 /s /u 'C:\moved\capmsvc.dll' > /dev/null 2>&1 || fail "regsvr32 /u capmsvc.dll failed"
[ "$(value vidc.IYUV)" = earlier.dll ] || fail "vidc.IYUV is '$(value vidc.IYUV)' after unregistering, not earlier.dll"
[ -z "$(value vidc.MSVC)" ] && [ -z "$(value vidc.I420)" ] || fail "entries of the driver stay after unregistering"
wine reg delete "$drivers" /v vidc.IYUV /f > /dev/null 2>&1
wine regsvr32 /s 'C:\capsupport-'"$version"'-win32\capmsvc.dll' > /dev/null 2>&1 || fail "regsvr32 capmsvc.dll failed"
wineserver -w

# The example host linked as a Microsoft toolchain links: against the .lib import libraries.
i686-w64-mingw32-gcc -std=c11 -O2 -I"$pkg" -o "$pkg/host.exe" "$src/examples/host/host.c" "$pkg/capsupport.lib" \
  "$pkg/capjpeg.lib" -luser32 -lgdi32 -static > "$work/host-build.log" 2>&1 ||
  { cat "$work/host-build.log"; fail "examples/host does not build against capsupport.lib"; }
mkdir -p "$work/run"
wine "$pkg/host.exe" "$(winepath -w "$work/run")" > "$work/host-run.log" 2>&1 ||
  { cat "$work/host-run.log"; fail "the example host failed under Wine"; }
cat "$work/host-run.log"
[ -s "$work/run/host-merged.avi" ] || fail "the host made no AVI"
echo "windows_zip: ok"
