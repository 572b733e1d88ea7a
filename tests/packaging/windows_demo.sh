#!/bin/sh
# The main job on the Windows build: scripts/demo.sh --windows runs captool.exe demo under Wine
# from the installed package with the codec registered, to the end; the AVI it made holds one
# Microsoft Video 1 frame per record of the edited library, a key frame every 7.
# usage: windows_demo.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
fail() { echo "windows_demo: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$src/scripts/demo.sh" --windows "$work/out" > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo.sh --windows failed"; }
grep -q "AVI export .* ok" "$work/demo.log" || { cat "$work/demo.log"; fail "the AVI export did not pass"; }
avi=$work/out/edited.avi
[ -s "$avi" ] || fail "no edited.avi"
if command -v ffprobe > /dev/null; then
  frames=$(ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$avi")
  case $frames in msvideo1,[1-9]*) ;; *) fail "edited.avi: $frames" ;; esac
  n=${frames#msvideo1,}
  keys=$(ffprobe -v error -show_entries packet=flags -of csv=p=0 "$avi" | grep -c K)
  [ "$keys" = $(( (n + 6) / 7 )) ] || fail "$keys key frames in $n frames, expected one every 7"
fi
echo "windows_demo: ok"
