#!/bin/sh
# Builds the 32-bit Windows benchmarks (the family code of the DLL: adjustment, index moves,
# re-rendering and the viewer, the compressor and the export through our registered driver)
# and runs each under Wine, in a prefix with capmsvc.dll registered. Each prints its ratios
# against the same anchors as its native run (bench/run.sh), so that the two compare.
# Every file call under Wine is a round trip to wineserver. On a virtual machine whose idle
# processors halt, each round trip between two processors waits for one to wake: the insertion
# from a BMP took 700 us that way and 200 us with everything on one processor (taskset -c N),
# while the export's threads want several. So the file-bound rows are best read pinned, the
# threaded ones not.
# BUILD_DIR picks the build tree (default build/mingw-bench).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/mingw-bench}
cd "$root"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCAP_BUILD_TESTS=ON -DCAP_BUILD_BENCH=ON >/dev/null
targets="slots_adjust_bench capedit_index_bench draw_view_bench video_family_bench"
cmake --build "$build" --target $targets capmsvc
tests/make-wine-prefix.sh "$build/wineprefix" "$build/bin"
status=0
for t in $targets; do
  echo "== $t (32-bit, Wine)"
  cmake/wine-run.sh "$build/bin/$t.exe" "$@" || status=1
done
exit $status
