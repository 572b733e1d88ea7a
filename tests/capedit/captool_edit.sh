#!/bin/sh
# captool edit on real files: a library built up from BMP files (made here) by one edit, saved over itself,
# checked by captool verify and list; a failed operation saves nothing unless --keep-going.
# usage: captool_edit.sh CAPTOOL
set -eu
captool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Bytes as octal escapes, little-endian words, and a 4 x 2 24-bit BMP: blue and green as given,
# red rising along the pixels.
byte() { printf "\\$(printf %03o $(($1 & 255)))"; }
le16() { byte "$1"; byte $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
bmp() {
  printf 'BM'; le32 78; le32 0; le32 54
  le32 40; le32 4; le32 2; le16 1; le16 24; le32 0; le32 24; le32 2835; le32 2835; le32 0; le32 0
  for pixel in 1 2 3 4 5 6 7 8; do byte "$1"; byte "$2"; byte $(($3 + pixel * 20)); done
}
bmp1=$dir/one.bmp bmp2=$dir/two.bmp
bmp 10 200 30 > "$bmp1"
bmp 250 40 90 > "$bmp2"
[ "$(wc -c < "$bmp1")" -eq 78 ] || fail "the test's BMP is not 78 bytes"
printf 'not a bitmap' > "$dir/bad.bmp"

"$captool" create "$dir/lib.cap" >/dev/null
# Saving over a file, the library itself included, needs --force.
before=$(cksum < "$dir/lib.cap")
if "$captool" edit "$dir/lib.cap" --out "$dir/lib.cap" --fresh "$bmp1" >/dev/null 2>"$dir/err.txt"; then
  fail "saved over the library without --force"
fi
[ "$(cksum < "$dir/lib.cap")" = "$before" ] || fail "the refused edit changed the library"
grep -q "lib.cap.*--force" "$dir/err.txt" || fail "the refusal does not name the file: $(cat "$dir/err.txt")"
"$captool" edit "$dir/lib.cap" --out "$dir/lib.cap" --force --fresh "$bmp1" --insert-after 1 "$bmp2" \
  --insert-before 1 "$bmp2" --stamp 2 "2024/07/03 10:00:02" --extract 2 > "$dir/out.txt" || fail "edit failed"
# The edit is closed and its working copy in the temporary folder removed.
[ ! -e "${TMPDIR:-/tmp}/lib.cap" ] || fail "the editor's working copy was left in the temporary folder"
extracted=$(grep -v ': result\|: open\|: save' "$dir/out.txt" | head -1)
[ -s "$extracted" ] || fail "the extracted frame '$extracted' is missing"
"$captool" verify "$dir/lib.cap" >/dev/null || fail "the edited library does not verify"
[ "$("$captool" list "$dir/lib.cap" | wc -l)" -eq 3 ] || fail "expected 3 records"
"$captool" list "$dir/lib.cap" | sed -n 2p | grep -q "2024/07/03 10:00:02" || fail "record 2 lacks its stamp"

if "$captool" edit "$dir/lib.cap" --out "$dir/two.cap" --delete 1 --replace 1 "$dir/bad.bmp" --delete 1 \
  >/dev/null 2>"$dir/err.txt"; then fail "a failed operation gave exit 0"; fi
grep -q "result 4" "$dir/err.txt" || fail "the failure's result is not reported"
[ ! -e "$dir/two.cap" ] || fail "saved after a failed operation"
"$captool" edit "$dir/lib.cap" --out "$dir/two.cap" --delete 1 --replace 1 "$dir/bad.bmp" --delete 1 \
  --keep-going >/dev/null 2>&1 && fail "--keep-going hid the failure"
[ "$("$captool" list "$dir/two.cap" | wc -l)" -eq 1 ] || fail "--keep-going did not save the other operations"
"$captool" verify "$dir/two.cap" >/dev/null || fail "the kept-going library does not verify"
echo "captool edit: ok"
