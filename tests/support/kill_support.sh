# What the kill runs share; sourced by them, after `failures=0`.

# Counts a failure and says what it was.
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Sleeps a random time below $1 milliseconds.
nap() { sleep "$(awk -v max="$1" -v seed="$RANDOM$RANDOM" 'BEGIN { srand(seed); printf "%.3f", rand() * max / 1000 }')"; }
