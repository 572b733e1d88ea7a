#!/bin/sh
# The installed package and the example host. native: installs the build tree into a fresh
# folder (cmake --install); deb: makes the Debian package with CPack and unpacks it into a
# scratch root (dpkg -x; its dependencies must be installed, and apt must accept it); then
# examples/host is built against it with find_package(capsupport) and with the README's own
# line, `cc host.c $(pkg-config --cflags --libs capsupport)`, and run; the installed captool
# must run, print the project version and read what the host made. windows: the same with
# the Windows folder, mingw and Wine.
# usage: install_host.sh SOURCE_DIR BUILD_DIR WORK_DIR native|deb|windows [VERSION]
set -eu
src=$1
build=$2
work=$3
kind=$4
version=${5:-}
fail() { echo "install_host: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/run" "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR
case $kind in
  native|windows)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
    ;;
  deb)
    (cd "$build" && cpack -G DEB -B "$work/deb") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack made no package"; }
    deb=$(ls "$work"/deb/capsupport_*.deb)
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    case $depends in *libturbojpeg0*) ;; *) fail "Depends lacks the JPEG library: $depends" ;; esac
    # Every dependency (first of its alternatives) is installed here, so the package installs.
    for dep in $(echo "$depends" | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g'); do
      dpkg-query -W -f='${Status}\n' "$dep" 2>/dev/null | grep -q " installed$" || fail "dependency $dep is not installed"
    done
    if command -v apt-get > /dev/null; then
      apt-get install -s "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get would not install $deb"; }
    fi
    dpkg -x "$deb" "$work/root"
    prefix=$work/root/usr
    ;;
  *) fail "unknown kind $kind" ;;
esac

if [ "$kind" != windows ]; then
  for f in bin/captool lib/libcapsupport.so lib/libcapjpeg.so lib/libcapwin.so include/capsupport/capsupport.h \
           include/capsupport/capsupport_status.h \
           include/capsupport/capwin.h include/capsupport/capjpeg.h lib/pkgconfig/capsupport.pc \
           lib/cmake/capsupport/capsupportConfig.cmake share/man/man1/captool.1 \
           share/bash-completion/completions/captool share/doc/capsupport/copyright; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
  done
  # Versioned libraries: the SONAME carries the major version, the file the whole one.
  for lib in capsupport capjpeg capwin; do
    [ -f "$prefix/lib/lib$lib.so.$version" ] || fail "lib$lib.so.$version not installed"
    soname=$(objdump -p "$prefix/lib/lib$lib.so.$version" | sed -n 's/^ *SONAME *//p')
    [ "$soname" = "lib$lib.so.${version%%.*}" ] || fail "lib$lib's SONAME is '$soname'"
  done
  grep -q "MIT License" "$prefix/share/doc/capsupport/copyright" || fail "the licence is not the MIT licence"
  [ "$("$prefix/bin/captool" --version)" = "captool $version" ] || fail "captool --version: $("$prefix/bin/captool" --version)"
  grep -q "^Version: $version$" "$prefix/lib/pkgconfig/capsupport.pc" || fail "capsupport.pc does not carry $version"
  grep -q '^\.TH CAPTOOL 1' "$prefix/share/man/man1/captool.1" || fail "the man page has no title line"
  # The completion offers the subcommands and a subcommand's options.
  completion=$(bash -c '. "$1"; COMP_WORDS=(captool inf); COMP_CWORD=1; _captool; echo "${COMPREPLY[*]}";
                        COMP_WORDS=(captool avi --fo); COMP_CWORD=2; _captool; echo "${COMPREPLY[*]}"' \
               sh "$prefix/share/bash-completion/completions/captool")
  [ "$completion" = "info
--force" ] || fail "the bash completion offered: $completion"

  cmake -S "$src/examples/host" -B "$work/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/host-configure.log" ||
    { cat "$work/host-configure.log"; fail "the example host does not configure against the package"; }
  cmake --build "$work/host-build" > "$work/host-build.log" || { cat "$work/host-build.log"; fail "the example host does not build"; }
  "$work/host-build/capsupport_host" "$work/run" || fail "the example host failed"
  # The README's own line, in a folder holding host.c, found through PKG_CONFIG_PATH as a user
  # of a non-system prefix would; the program finds the libraries through LD_LIBRARY_PATH.
  mkdir -p "$work/pc"
  cp "$src/examples/host/host.c" "$work/pc/"
  (cd "$work/pc" && PKG_CONFIG_PATH=$prefix/lib/pkgconfig && export PKG_CONFIG_PATH &&
   cc host.c $(pkg-config --cflags --libs capsupport)) > "$work/pc.log" 2>&1 ||
    { cat "$work/pc.log"; fail "cc host.c \$(pkg-config --cflags --libs capsupport) does not build"; }
  LD_LIBRARY_PATH=$prefix/lib "$work/pc/a.out" "$work/run" > /dev/null || fail "the example host built with pkg-config failed"
  # The status block's public layout compiles as C and is the 784-byte block.
  printf '#include <stddef.h>\n#include "capsupport_status.h"\nint main(void) { return sizeof(CapStatusBlock) == 784 && offsetof(CapStatusBlock, status_text) == 528 ? 0 : 1; }\n' \
    > "$work/pc/status.c"
  (cd "$work/pc" && cc -std=c11 -o status status.c $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags capsupport)) ||
    fail "capsupport_status.h does not compile as C"
  "$work/pc/status" || fail "capsupport_status.h does not describe the 784-byte block"
  "$prefix/bin/captool" verify "$work/run/host-merged.cap" || fail "the installed captool cannot verify the host's library"
else
  for f in capsupport.dll capjpeg.dll captool.exe libcapsupport.dll.a libcapjpeg.dll.a capsupport.def capjpeg.def \
           capsupport.h capjpeg.h capsupportConfig.cmake LICENSE.txt; do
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
  # The prefix has the build's video codec registered (Wine has no Microsoft Video 1
  # compressor of its own), so the host runs its AVI export there too.
  (cd "$work" && "$src/cmake/wine-run.sh" "$prefix/capsupport_host.exe" run) > "$work/host-run.log" 2>&1 ||
    { cat "$work/host-run.log"; fail "the example host failed under Wine"; }
  cat "$work/host-run.log"
fi
echo "install_host: ok"
