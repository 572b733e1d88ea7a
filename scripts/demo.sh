#!/bin/sh
# The main job: builds the native preset (installing what is missing, as root) and runs
# `captool demo` into the folder given (default: ./demo-out).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/packages.sh"
cap_ensure_packages $CAP_PACKAGES_NATIVE
dir=${1:-demo-out}
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
cd "$here"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target captool >/dev/null
exec "$here/build/native/bin/captool" demo "$dir"
