#!/bin/bash
# The editor's save with real processes. Kills `captool edit LIB --out DEST --force --stamp 1 ...` with
# SIGKILL at a random moment, saving over its own library and over another library: afterwards
# DEST is byte for byte the old library or the new one, never anything else. Then two processes
# edit libraries of the same name in two folders at the same time, many times: each save is its
# own library, byte for byte (an unedited save is a copy).
# usage: edit_runs.sh TEST_CAPLIB CAPTOOL [RUNS_EACH] [WORK_FOLDER]
set -u
test_exe=$1 captool=$2 runs=${3:-40}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/capedit-runs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The edits' own folders, which a killed edit leaves behind, stay inside the work folder.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
failures=0
. "$(dirname "$0")/../support/kill_support.sh"

# About 40 MB, and what an edit that re-stamps record 1 saves of it.
"$test_exe" --child make_library "$work/lib.cap" 1000 || { echo "cannot make the library"; exit 1; }
"$test_exe" --child make_library "$work/other.cap" 30 || { echo "cannot make the other library"; exit 1; }
"$captool" edit "$work/lib.cap" --out "$work/new.cap" --stamp 1 "2030/01/01 00:00:00" >/dev/null ||
  { echo "the edit without a kill failed"; exit 1; }
cmp -s "$work/lib.cap" "$work/new.cap" && { echo "the edit changed nothing"; exit 1; }
# How long a whole edit takes here, so that the kills fall anywhere inside one; saved over an
# existing library the way the kill runs save, which must give the new library.
cp "$work/other.cap" "$work/timed.cap"
start=$(date +%s%N)
"$captool" edit "$work/lib.cap" --out "$work/timed.cap" --force --stamp 1 "2030/01/01 00:00:00" >/dev/null
span=$((($(date +%s%N) - start) / 1000000))
cmp -s "$work/timed.cap" "$work/new.cap" || { echo "saving over a library did not give the new library"; exit 1; }
rm -f "$work/timed.cap"

declare -A outcome
kill_run() {  # mode source destination old-destination
  local mode=$1 src=$2 dest=$3 old=$4
  "$captool" edit "$src" --out "$dest" --force --stamp 1 "2030/01/01 00:00:00" >/dev/null 2>&1 &
  local pid=$!
  nap $((span * 3 / 2))  # some kills land after the save, most inside it
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if cmp -s "$dest" "$old"; then
    outcome[$mode old]=$((${outcome[$mode old]:-0} + 1))
  elif cmp -s "$dest" "$work/new.cap"; then
    outcome[$mode new]=$((${outcome[$mode new]:-0} + 1))
  else
    fail "$mode: $dest is neither the old library nor the new one ($(wc -c <"$dest" 2>/dev/null || echo no) bytes)"
  fi
}

for i in $(seq "$runs"); do
  cp "$work/lib.cap" "$work/own.cap"
  kill_run own "$work/own.cap" "$work/own.cap" "$work/lib.cap"
  cp "$work/other.cap" "$work/dest.cap"
  kill_run other "$work/lib.cap" "$work/dest.cap" "$work/other.cap"
  rm -f "$work"/*.tmp
  rm -rf "${TMPDIR:?}"/*
done
echo "edit kill runs (kills within ${span} ms): over its own library ${outcome[own old]:-0} old, ${outcome[own new]:-0} new;" \
  "over another library ${outcome[other old]:-0} old, ${outcome[other new]:-0} new"

# Two processes, libraries of one name in two folders.
mkdir "$work/camA" "$work/camB"
"$test_exe" --child make_library "$work/camA/CAPJPGLIB0.cap" 40 || exit 1
"$test_exe" --child make_library "$work/camB/CAPJPGLIB0.cap" 70 || exit 1
edit_loop() {  # folder
  local k
  for k in $(seq 30); do
    rm -f "$1/saved.cap"
    "$captool" edit "$1/CAPJPGLIB0.cap" --out "$1/saved.cap" >/dev/null 2>&1 || { echo "edit $k in $1 failed"; return 1; }
    cmp -s "$1/CAPJPGLIB0.cap" "$1/saved.cap" || { echo "edit $k in $1 saved another library"; return 1; }
  done
}
edit_loop "$work/camA" &
a=$!
edit_loop "$work/camB" &
b=$!
wait "$a" || fail "camA: the concurrent edits met"
wait "$b" || fail "camB: the concurrent edits met"
echo "two processes: 2 x 30 concurrent edits of CAPJPGLIB0.cap in two folders; $failures failure(s)"
[ "$failures" -eq 0 ]
