#!/bin/sh
# Ctrl-C and SIGTERM on captool's long-running subcommands, with real processes: the demo stops
# its display processes and releases its shared objects, an AVI export removes its half-written
# video and leaves an existing one alone, and both exit 130. Redraw codes only on a terminal.
# usage: interrupt_run.sh CAPTOOL WORKDIR
set -u
captool=$1
work=$2
rm -rf "$work"
mkdir -p "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR
fail() { echo "interrupt_run: $*" >&2; exit 1; }

# Waits (at most 60 s) until the command in $1 is true.
wait_for() {
  i=0
  while ! sh -c "$1"; do
    i=$((i + 1))
    [ $i -gt 600 ] && return 1
    sleep 0.1
  done
}

# The demo: stopped while its cameras run, by SIGINT and by SIGTERM.
for sig in INT TERM; do
  dir=$work/demo-$sig
  "$captool" demo "$dir" --cameras 2 --frames 100000 --fps 50 > "$work/demo-$sig.out" 2> "$work/demo-$sig.err" &
  pid=$!
  wait_for "grep -q 'frame [0-9]* stored' '$work/demo-$sig.out'" || { kill -KILL $pid; fail "the demo's cameras never ran"; }
  block=$(sed -n 's/.*captool status \([0-9]*\) \([0-9]*\) shows it.*/\1 \2/p' "$work/demo-$sig.out")
  kill -$sig $pid
  wait $pid
  rc=$?
  [ "$rc" = 130 ] || { cat "$work/demo-$sig.out" "$work/demo-$sig.err"; fail "SIG$sig: the demo exited $rc, expected 130"; }
  grep -q "interrupted" "$work/demo-$sig.err" || fail "SIG$sig: the demo did not say it was interrupted"
  # No display process of this run is left, and its status block is gone.
  wait_for "! ps -eo args | grep -v grep | grep -q -- 'demo --display .*$dir'" ||
    fail "SIG$sig: display processes of the demo are still running"
  if "$captool" status $block > /dev/null 2>&1; then fail "SIG$sig: the demo's status block ($block) is still there"; fi
  # Its stdout was a file: the table came as plain lines, without redraw codes.
  if grep -q "$(printf '\033')" "$work/demo-$sig.out"; then fail "SIG$sig: redraw codes in the demo's output to a file"; fi
done
# On a terminal (script gives it one) the table is redrawn in place.
if command -v script > /dev/null; then
  script -qec "'$captool' demo '$work/demo-tty' --cameras 1 --frames 5 --fps 200" /dev/null > "$work/demo-tty.out" 2>&1 ||
    fail "the demo on a terminal failed"
  grep -q "$(printf '\033')\[" "$work/demo-tty.out" || fail "no redraw codes on a terminal"
fi

# The AVI export: a library large enough that the conversion is under way when the signal comes
# (doubled until it is), converted over nothing and then with --force over an earlier video.
"$captool" demo "$work/lib" --cameras 1 --frames 50 --fps 500 --plain > "$work/lib.out" 2>&1 || fail "no demo library"
big=$work/big.cap
"$captool" create "$big" > /dev/null
"$captool" merge "$work/lib/edited.cap" "$big" > /dev/null
for round in 1 2 3 4 5 6 7 8 9 10; do
  printf 'an earlier video' > "$work/earlier.avi"
  "$captool" merge "$big" "$work/lib/all-cameras.cap" > /dev/null 2>&1
  "$captool" merge "$work/lib/all-cameras.cap" "$big" > /dev/null || fail "the library cannot grow"
  for target in new.avi earlier.avi; do
    force=
    [ "$target" = earlier.avi ] && force=--force
    rm -f "$work/new.avi"
    "$captool" avi "$big" "$work/$target" $force > "$work/avi.out" 2> "$work/avi.err" &
    pid=$!
    wait_for "[ -e '$work/$target.part' ] || ! kill -0 $pid 2>/dev/null"
    kill -INT $pid 2> /dev/null
    wait $pid
    rc=$?
    # Done before the signal came (or before it was seen): try again with a larger library.
    [ "$rc" = 0 ] && continue 2
    [ "$rc" = 130 ] && grep -q "the video is whole" "$work/avi.err" && continue 2
    [ "$rc" = 130 ] || { cat "$work/avi.err"; fail "avi: exit $rc after SIGINT, expected 130"; }
    [ ! -e "$work/$target.part" ] || fail "avi: the half-written video $target.part was left"
    grep -q "interrupted" "$work/avi.err" || fail "avi: it did not say it was interrupted"
    if grep -q "$(printf '\r')" "$work/avi.err"; then fail "avi: a redrawn bar on a stderr that is a file"; fi
  done
  [ ! -e "$work/new.avi" ] || fail "avi: an interrupted export left new.avi"
  [ "$(cat "$work/earlier.avi")" = "an earlier video" ] || fail "avi: an interrupted export replaced earlier.avi"
  echo "interrupt_run: ok"
  exit 0
done
fail "the AVI export always ended before the signal arrived"
