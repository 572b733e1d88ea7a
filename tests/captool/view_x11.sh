#!/bin/sh
# captool view on a real X server (Xvfb): keys move pane 0 and copy it into pane 1, and each
# pane's pixels on the screen must equal what captool show draws for that record in a pane of
# the same size. The screenshots stay in WORKDIR. Without DISPLAY the viewer must say so and
# exit 2.
# usage: view_x11.sh CAPTOOL WORKDIR
set -eu
captool=$1
work=$2
fail() { echo "view_x11: $*" >&2; exit 1; }
for tool in xvfb-run xdotool import compare; do
  command -v "$tool" > /dev/null || { echo "view_x11: skipped, $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/tmp"
TMPDIR=$work/tmp
export TMPDIR

# A small library: a title card and five frames of one camera.
"$captool" demo "$work/lib" --cameras 1 --frames 6 --fps 200 --plain > "$work/demo.txt" 2>&1 ||
  { cat "$work/demo.txt"; fail "captool demo could not make the library"; }
lib=$work/lib/edited.cap

set +e
env -u DISPLAY "$captool" view "$lib" 2> "$work/nodisplay.txt"
rc=$?
set -e
[ "$rc" = 2 ] || fail "without DISPLAY captool view exited $rc, expected 2"
grep -q DISPLAY "$work/nodisplay.txt" || fail "without DISPLAY captool view did not say why"
# A display that cannot be opened: one line naming it, exit 1.
set +e
DISPLAY=:4321 "$captool" view "$lib" 2> "$work/baddisplay.txt"
rc=$?
set -e
[ "$rc" = 1 ] || fail "with an X server that cannot be opened captool view exited $rc, expected 1"
[ "$(wc -l < "$work/baddisplay.txt")" = 1 ] && grep -q ":4321" "$work/baddisplay.txt" ||
  fail "with an X server that cannot be opened captool view said: $(cat "$work/baddisplay.txt")"

# The session waits a moment after each key for the viewer to repaint; on a loaded machine that
# moment can be too short, so a session whose screenshots do not match is tried again with
# longer waits before the test fails.
write_session() {  # PAUSE
cat > "$work/session.sh" <<EOS
set -eu
"$captool" view "$lib" > "$work/view.txt" 2>&1 &
pid=\$!
id=\$(timeout 20 xdotool search --sync --name "captool view" | head -n 1)
sleep $1
# Pane 0 to record 3, copied into pane 1, then pane 0 to the last record.
xdotool key --window "\$id" Right Right c End
sleep $1
import -window "\$id" "$work/screen-end.png"
# A record number and Enter.
xdotool key --window "\$id" 2 Return
sleep $1
import -window "\$id" "$work/screen-2.png"
# The viewer may close its window on the key press, before xdotool sends the release, so
# a BadWindow here is the quit taking effect; the wait below checks that the viewer ended well.
xdotool key --window "\$id" q 2> /dev/null || true
wait \$pid
EOS
}

# The panes lie at (8, 8) and (336, 8), 320 x 240 each.
same() {  # SCREEN X RECORD
  convert "$work/$1" -crop "320x240+$2+8" +repage "$work/pane-$1-$2.png"
  "$captool" show "$lib" "$3" "$work/expected-$3.png" --force > /dev/null
  diff=$(compare -metric AE "$work/pane-$1-$2.png" "$work/expected-$3.png" null: 2>&1) || true
  [ "$diff" = 0 ] || { echo "$1: the pane at x=$2 differs from record $3 in $diff pixels"; return 1; }
}
for pause in 0.4 1 2.5; do
  write_session "$pause"
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" sh "$work/session.sh" 2> "$work/session-err.txt" ||
    { cat "$work/session-err.txt" "$work/view.txt"; fail "the viewer session failed"; }
  if same screen-end.png 8 6 && same screen-end.png 336 3 && same screen-2.png 8 2 && same screen-2.png 336 3; then
    break
  fi
  [ "$pause" = 2.5 ] && fail "the panes on the screen never matched the records"
  echo "view_x11: screenshots did not match after waits of $pause s"
done

# SIGTERM and SIGINT close the viewer as the quit key does: exit 130, nothing left running.
for sig in TERM INT; do
  cat > "$work/signal.sh" <<EOS
set -u
"$captool" view "$lib" > "$work/view-$sig.txt" 2>&1 &
pid=\$!
timeout 20 xdotool search --sync --name "captool view" > /dev/null
kill -$sig \$pid
wait \$pid
echo \$? > "$work/view-$sig.rc"
EOS
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" sh "$work/signal.sh" 2> "$work/signal-err.txt" ||
    { cat "$work/signal-err.txt"; fail "the SIG$sig session failed"; }
  [ "$(cat "$work/view-$sig.rc")" = 130 ] || fail "SIG$sig: captool view exited $(cat "$work/view-$sig.rc"), expected 130"
done
echo "view_x11: ok (screenshots in $work)"
