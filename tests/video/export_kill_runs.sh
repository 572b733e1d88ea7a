#!/bin/bash
# The video export with real processes. Kills `captool avi LIB OUT --force` with SIGKILL at a
# random moment, many times: afterwards the library is byte for byte as it was, and what lies at
# OUT and at OUT.part (where captool has the video written until the conversion ends) is either
# the whole video or one that does not pass for whole (its first RIFF's size goes last of all).
# An export that is not killed then makes the whole video over what a kill left.
# usage: export_kill_runs.sh TEST_VIDEO CAPTOOL [RUNS] [WORK_FOLDER]
set -u
test_exe=$1 captool=$2 runs=${3:-40}
work=$(mktemp -d "${4:-${TMPDIR:-/tmp}}/export-runs.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
. "$(dirname "$0")/../support/kill_support.sh"

frames=1200
"$test_exe" --child make_camera_library "$work/lib.cap" $frames 40 || { echo "cannot make the library"; exit 1; }
cp "$work/lib.cap" "$work/before.cap"
"$captool" avi "$work/lib.cap" "$work/whole.avi" >/dev/null 2>&1 || { echo "the export without a kill failed"; exit 1; }
"$test_exe" --child video_is_whole "$work/whole.avi" $frames || { echo "the whole export does not pass for whole"; exit 1; }

# Starts an export to out.avi in the background ($pid) and returns once the video is begun (at
# out.avi.part), so that the kills fall inside the conversion rather than in captool's start.
start_export() {
  rm -f "$work/out.avi" "$work/out.avi.part"
  "$captool" avi "$work/lib.cap" "$work/out.avi" --force >/dev/null 2>&1 &
  pid=$!
  local k
  for k in $(seq 4000); do
    [ -e "$work/out.avi.part" ] || [ -e "$work/out.avi" ] && return
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.002
  done
}
# How long the conversion takes here from the video's creation on.
start_export
start=$(date +%s%N)
wait "$pid"
span=$((($(date +%s%N) - start) / 1000000))

none=0 whole=0 partial=0
for i in $(seq "$runs"); do
  start_export
  nap $((span * 11 / 10))  # a few kills land after the conversion, most inside it
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  cmp -s "$work/lib.cap" "$work/before.cap" || fail "run $i: the library changed"
  found=0
  for video in "$work/out.avi" "$work/out.avi.part"; do
    [ -e "$video" ] || continue
    found=1
    if cmp -s "$video" "$work/whole.avi"; then
      whole=$((whole + 1))
    elif "$test_exe" --child video_is_whole "$video" $frames; then
      fail "run $i: a killed export left a video that passes for whole (${video##*/}, $(wc -c <"$video") bytes)"
    else
      partial=$((partial + 1))
    fi
  done
  [ "$found" -eq 1 ] || none=$((none + 1))
done
echo "export kill runs (kills within ${span} ms): $none before the video, $partial cut short, $whole whole"

"$captool" avi "$work/lib.cap" "$work/out.avi" --force >/dev/null 2>&1 || fail "the export after the kills failed"
cmp -s "$work/out.avi" "$work/whole.avi" || fail "the export after the kills made another video"
[ "$failures" -eq 0 ] && echo "all export kill runs passed"
[ "$failures" -eq 0 ]
