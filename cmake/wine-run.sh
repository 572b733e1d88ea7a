#!/bin/sh
# Runs a Windows program under Wine in a prefix that belongs to the build tree, quietly and
# without asking for the Mono or Gecko add-ons, on a virtual X display for window tests.
# The prefix lives beside the build's bin/ folder: <build>/wineprefix.
prog=$1
bindir=$(cd "$(dirname "$prog")" && pwd)
: "${WINEPREFIX:=$(dirname "$bindir")/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
if [ -n "$DISPLAY" ] && [ -z "$CAP_WINE_XVFB" ]; then
  exec wine "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
