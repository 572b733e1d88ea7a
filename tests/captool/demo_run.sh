#!/bin/sh
# captool demo end to end, natively: runs it twice into one fresh folder (the second run must
# replace the first's files), then checks what it left: the cameras' libraries, the merged and
# the edited library (record counts and the checker's verdict), the two PNGs and the AVI, which
# ffprobe must read with one Microsoft Video 1 frame per record.
# usage: demo_run.sh CAPTOOL WORKDIR
set -eu
captool=$1
work=$2
dir=$work/demo-out
rm -rf "$dir"
mkdir -p "$work/tmp"
# The editor's working copies go to a temporary folder of the test's own.
TMPDIR=$work/tmp
export TMPDIR

fail() { echo "demo_run: $*" >&2; exit 1; }

records() {  # the record count captool info prints for a library
  "$captool" info "$1" | sed -n 's/^records: *\([0-9][0-9]*\).*/\1/p' | head -n 1
}

# Bad input: a folder that cannot be made is one line naming it and exit 1; a wrong number is
# a usage error.
mkdir -p "$work/blocked"
: > "$work/blocked/file"
set +e
"$captool" demo "$work/blocked/file/out" > /dev/null 2> "$work/bad-folder.txt"
rc=$?
"$captool" demo "$dir" --frames 0 > /dev/null 2>&1
rc_usage=$?
set -e
[ "$rc" = 1 ] || fail "a folder that cannot be made gave exit $rc, expected 1"
[ "$(wc -l < "$work/bad-folder.txt")" = 1 ] && grep -q "blocked/file/out" "$work/bad-folder.txt" ||
  fail "a folder that cannot be made: $(cat "$work/bad-folder.txt")"
[ "$rc_usage" = 2 ] || fail "--frames 0 gave exit $rc_usage, expected 2"

"$captool" demo "$dir" --plain > "$work/demo-first.txt" 2>&1 || { cat "$work/demo-first.txt"; fail "first run failed"; }
"$captool" demo "$dir" --plain --frames 40 > "$work/demo-second.txt" 2>&1 || { cat "$work/demo-second.txt"; fail "second run into the same folder failed"; }
cat "$work/demo-second.txt"

for cam in 0 1 2; do
  lib=$dir/cameras/CAPJPGLIB$cam.cap
  [ -f "$lib" ] || fail "$lib missing"
  "$captool" verify "$lib" > /dev/null || fail "$lib does not verify"
  [ "$(records "$lib")" = 40 ] || fail "$lib: $(records "$lib") records, expected 40"
done
"$captool" verify "$dir/all-cameras.cap" > /dev/null || fail "all-cameras.cap does not verify"
[ "$(records "$dir/all-cameras.cap")" = 120 ] || fail "all-cameras.cap: $(records "$dir/all-cameras.cap") records, expected 120"
"$captool" verify "$dir/edited.cap" > /dev/null || fail "edited.cap does not verify"
# One record deleted, a title inserted: as many as merged.
[ "$(records "$dir/edited.cap")" = 120 ] || fail "edited.cap: $(records "$dir/edited.cap") records, expected 120"
for png in first-record.png last-record.png; do
  [ "$(head -c 4 "$dir/$png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$png is not a PNG"
done
[ -s "$dir/drives.txt" ] || fail "drives.txt empty"
grep -q "^steps:" "$work/demo-second.txt" || fail "no step times printed"

probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$dir/edited.avi") ||
  fail "ffprobe cannot read edited.avi"
[ "$probe" = "msvideo1,320,240,120" ] || fail "edited.avi: ffprobe says $probe, expected msvideo1,320,240,120"
echo "demo_run: ok"
