#!/bin/sh
# The installed package and the example host: installs the build tree into a fresh folder,
# builds examples/host against it (find_package(capsupport); natively also through
# pkg-config) and runs it; the installed captool must run and read what the host made.
# usage: install_host.sh SOURCE_DIR BUILD_DIR WORK_DIR native|windows
set -eu
src=$1
build=$2
work=$3
kind=$4
fail() { echo "install_host: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/run" "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

if [ "$kind" = native ]; then
  for f in bin/captool lib/libcapsupport.so lib/libcapjpeg.so lib/libcapwin.so include/capsupport/capsupport.h \
           include/capsupport/capwin.h include/capsupport/capjpeg.h lib/pkgconfig/capsupport.pc \
           lib/cmake/capsupport/capsupportConfig.cmake; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
  done
  cmake -S "$src/examples/host" -B "$work/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/host-configure.log" ||
    { cat "$work/host-configure.log"; fail "the example host does not configure against the package"; }
  cmake --build "$work/host-build" > "$work/host-build.log" || { cat "$work/host-build.log"; fail "the example host does not build"; }
  "$work/host-build/capsupport_host" "$work/run" || fail "the example host failed"
  # The same program through pkg-config, as a Makefile would build it.
  flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs capsupport) || fail "pkg-config does not know capsupport"
  # shellcheck disable=SC2086
  cc -std=c11 -o "$work/host-pc" "$src/examples/host/host.c" $flags -lcapjpeg -Wl,-rpath,"$prefix/lib" ||
    fail "the example host does not build with pkg-config's flags"
  "$work/host-pc" "$work/run" > /dev/null || fail "the example host built with pkg-config failed"
  "$prefix/bin/captool" verify "$work/run/host-merged.cap" || fail "the installed captool cannot verify the host's library"
else
  for f in capsupport.dll capjpeg.dll captool.exe libcapsupport.dll.a libcapjpeg.dll.a capsupport.def capjpeg.def \
           capsupport.h capjpeg.h capsupportConfig.cmake; do
    [ -f "$prefix/$f" ] || fail "$f not in the Windows folder"
  done
  cmake -S "$src/examples/host" -B "$work/host-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
    -Dcapsupport_DIR="$prefix" > "$work/host-configure.log" ||
    { cat "$work/host-configure.log"; fail "the example host does not configure against the Windows folder"; }
  cmake --build "$work/host-build" > "$work/host-build.log" || { cat "$work/host-build.log"; fail "the example host does not build with mingw"; }
  cp "$work/host-build/capsupport_host.exe" "$prefix/"
  # The build tree's Wine prefix, made before the tests run.
  WINEPREFIX=$build/wineprefix
  export WINEPREFIX
  # Wine has no Microsoft Video 1 compressor, so the host leaves out its AVI export there.
  (cd "$work" && "$src/cmake/wine-run.sh" "$prefix/capsupport_host.exe" run --no-avi) > "$work/host-run.log" 2>&1 ||
    { cat "$work/host-run.log"; fail "the example host failed under Wine"; }
  cat "$work/host-run.log"
fi
echo "install_host: ok"
