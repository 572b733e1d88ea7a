#!/bin/sh
# The README shows what captool does: its `captool --help` listing is the program's own, and
# every command of its tour runs on the demo's output as shown: exit 0 and, line for line, the
# output the README prints, numbers, times and column widths aside.
# usage: readme_run.sh CAPTOOL README WORKDIR
set -u
captool=$1
readme=$2
work=$3
fail() { echo "readme_run: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR
PATH=$(dirname "$captool"):$PATH
export PATH

# The listing: the block that follows "$ captool --help".
awk '/^\$ captool --help$/ { on = 1; next } on && /^```/ { exit } on { print }' "$readme" > "$work/help-readme.txt"
[ -s "$work/help-readme.txt" ] || fail "the README has no captool --help listing"
"$captool" --help > "$work/help-program.txt" || fail "captool --help failed"
diff -u "$work/help-readme.txt" "$work/help-program.txt" > "$work/help.diff" ||
  { cat "$work/help.diff"; fail "the README's captool --help listing is not the program's"; }

# The tour: the code block after "A tour on the folder the demo left:", its /tmp/ moved into
# the work folder.
awk '/^A tour on the folder the demo left:/ { want = 1; next }
     want && /^```/ { if (on) exit; on = 1; next }
     on { print }' "$readme" | sed "s|/tmp/|$work/tmp/|g" > "$work/tour.txt"
grep -q '^\$ captool' "$work/tour.txt" || fail "the README has no tour"
"$captool" demo "$work/demo-out" --frames 20 --fps 200 --plain > "$work/demo.txt" 2>&1 ||
  { cat "$work/demo.txt"; fail "the demo failed"; }
cd "$work/demo-out" || fail "no demo-out"

# A shown line as a pattern: regular-expression characters taken literally, every number any
# number, every run of blanks any run.
pattern() { sed 's/[][\.*^$+?(){}|]/\\&/g; s/[0-9][0-9]*/[0-9]+/g; s/  */ +/g'; }

n=0
total=$(grep -c '^\$ ' "$work/tour.txt")
while [ $n -lt "$total" ]; do
  n=$((n + 1))
  # Command n and the lines up to the next command.
  awk -v n="$n" '/^\$ / { k++; if (k == n) { sub(/^\$ /, ""); print > "/dev/stderr"; on = 1; next } on = 0 } on' \
    "$work/tour.txt" > "$work/expected-$n.txt" 2> "$work/command-$n.txt"
  command=$(cat "$work/command-$n.txt")
  case $command in cd\ *) continue ;; esac
  sh -c "$command" > "$work/actual-$n.txt" 2>&1 || { cat "$work/actual-$n.txt"; fail "'$command' failed"; }
  [ "$(wc -l < "$work/actual-$n.txt")" = "$(wc -l < "$work/expected-$n.txt")" ] ||
    { cat "$work/actual-$n.txt"; fail "'$command' printed $(wc -l < "$work/actual-$n.txt") lines, the README shows $(wc -l < "$work/expected-$n.txt")"; }
  line=0
  while IFS= read -r shown; do
    line=$((line + 1))
    got=$(sed -n "${line}p" "$work/actual-$n.txt")
    want=$(printf '%s\n' "$shown" | pattern)
    printf '%s\n' "$got" | grep -Eqx -- "$want" ||
      fail "'$command', line $line: the README shows '$shown', captool printed '$got'"
  done < "$work/expected-$n.txt"
done
echo "readme_run: ok ($total commands)"
