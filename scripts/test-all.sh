#!/bin/sh
# Runs every test: installs what is missing (as root), then configures, builds and tests each
# preset: native, native-asan (AddressSanitizer + UndefinedBehaviorSanitizer), native-tsan
# (ThreadSanitizer), fuzz (each target for a bounded time) and mingw-i686 (the Windows build,
# run under Wine).
# usage: scripts/test-all.sh [PRESET...]
set -u
cd "$(dirname "$0")/.."
. scripts/packages.sh

presets=${*:-native native-asan native-tsan fuzz mingw-i686}
cap_ensure_packages $CAP_PACKAGES_NATIVE $CAP_PACKAGES_FUZZ $CAP_PACKAGES_WINDOWS || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
failed=
for preset in $presets; do
  echo "=== $preset: configure, build, test"
  start=$(date +%s)
  if ! cmake --preset "$preset" >/dev/null; then
    failed="$failed $preset"; continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    failed="$failed $preset"; continue
  fi
  # The Debian package (build/native/capsupport_<version>_<arch>.deb); the tests install it.
  if [ "$preset" = native ] && ! cmake --build --preset "$preset" --target package; then
    failed="$failed $preset-package"; continue
  fi
  # Wine programs are heavier to start. They all meet one wineserver, whose desktop lives on the
  # display of the program that started it: one display for the whole Windows suite, so that no
  # test's display goes away under another test's windows.
  case $preset in
    mingw-i686) tjobs=$(( jobs > 8 ? 8 : jobs )) ;;
    *) tjobs=$jobs ;;
  esac
  if [ "$preset" = mingw-i686 ] && [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset "$preset" -j "$tjobs" || failed="$failed $preset"
  else
    ctest --preset "$preset" -j "$tjobs" || failed="$failed $preset"
  fi
  echo "=== $preset: $(( $(date +%s) - start )) s"
done

if [ -n "$failed" ]; then
  echo "FAILED presets:$failed"
  exit 1
fi
echo "all presets passed: $presets"
