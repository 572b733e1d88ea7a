#!/bin/sh
# Builds the native preset's benchmarks and runs every one; each prints its ratios last and
# exits non-zero when one falls below what it requires. Arguments go to every benchmark (for
# example --benchmark_enable_random_interleaving=true). BUILD_DIR picks another build tree.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/native}
cd "$root"
cmake --preset native -B "$build" >/dev/null
targets=$(sed -n 's/^cap_add_bench(\([A-Za-z0-9_]*\).*/\1/p' bench/CMakeLists.txt)
cmake --build "$build" --target $targets
status=0
for t in $targets; do
  echo "== $t"
  "$build/bin/$t" "$@" || status=1
done
exit $status
