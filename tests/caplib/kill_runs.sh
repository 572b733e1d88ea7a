#!/bin/bash
# Kills a writer with SIGKILL at a random moment, many times: the hourly writer while it appends
# frames, and captool merge while it merges a library of about 160 MB. After each kill every
# library verifies (bytes after its end allowed) and `captool repair` gives back exactly the
# records that lie whole (checked by the test executable's check_kill child).
# usage: kill_runs.sh TEST_CAPLIB CAPTOOL [RUNS_EACH] [WORK_FOLDER]
set -u
test_exe=$1 captool=$2 runs=${3:-40}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/caplib-kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0 appended=0 merged=0

. "$(dirname "$0")/../support/kill_support.sh"

check() {  # mode library [source]
  local lib=$1 mode=$2 src=${3:-}
  "$captool" verify "$lib" >"$work/verify.out" || { fail "$mode: $lib does not verify"; cat "$work/verify.out"; return; }
  rm -f "$lib.rep"
  "$captool" repair "$lib" --out "$lib.rep" >/dev/null || { fail "$mode: repair of $lib failed"; return; }
  printf '%s ' "$mode" >>"$work/counts"
  "$test_exe" --child check_kill "$mode" "$lib" "$lib.rep" $src >>"$work/counts" || { fail "$mode: check of $lib"; echo >>"$work/counts"; }
}

for i in $(seq "$runs"); do
  dir="$work/append$i"
  mkdir "$dir"
  "$test_exe" --child append_forever "$dir" &
  pid=$!
  nap 400
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  for lib in "$dir"/*.cap; do
    [ -e "$lib" ] || continue
    check "$lib" append
    appended=$((appended + 1))
  done
  rm -rf "$dir"
done

source_records=4000
"$test_exe" --child make_library "$work/source.cap" "$source_records" || { echo "cannot make the source"; exit 1; }
for i in $(seq "$runs"); do
  dst="$work/dest$i.cap"
  "$captool" create "$dst" >/dev/null || { fail "create $dst"; continue; }
  "$captool" merge "$work/source.cap" "$dst" >/dev/null &
  pid=$!
  nap 200
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check "$dst" merge "$work/source.cap"
  merged=$((merged + 1))
  rm -f "$dst" "$dst.rep"
done

summary=$(awk -v all="$source_records" '
  $3 != $5 { uncounted[$1]++ }
  $1 == "merge" && $3 < all { cut++ }
  END { printf "%d append and %d merge repairs gave back whole records the header did not count yet; %d merges were cut short",
        uncounted["append"], uncounted["merge"], cut }' "$work/counts")
echo "kill runs: $runs appending, $runs merging; $appended + $merged libraries checked; $summary; $failures failure(s)"
[ "$failures" -eq 0 ]
