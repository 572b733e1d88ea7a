#!/bin/sh
# Compares the exported names of the built library with the list in src/exports: the .def
# (names with their stdcall sizes), the Linux version script, and the library's own table must
# all hold the same names, undecorated.
# usage: check-exports.sh so|dll LIBRARY EXPORTS_DIR
set -eu
kind=$1 lib=$2 dir=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)@[0-9][0-9]*[[:space:]]*$/\1/p' "$dir/capsupport.def" | sort > "$tmp/def"
sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);[[:space:]]*$/\1/p' "$dir/capsupport.map" | sort > "$tmp/map"
if ! cmp -s "$tmp/def" "$tmp/map"; then
  echo "capsupport.def and capsupport.map list different names:"; diff "$tmp/def" "$tmp/map"; exit 1
fi
if [ "$kind" = so ]; then
  nm -D --defined-only "$lib" | awk '$2 ~ /^[TW]$/ {print $3}' | sort > "$tmp/lib"
else
  objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
  # The export name table lists "[Ordinal] Name" rows after "[Ordinal/Name Pointer] Table".
  "$objdump" -p "$lib" | awk '/Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF} on && /^$/ {on=0}' | sort > "$tmp/lib"
fi
if ! cmp -s "$tmp/def" "$tmp/lib"; then
  echo "exports of $lib differ from the list (< list, > library):"; diff "$tmp/def" "$tmp/lib"; exit 1
fi
echo "exports: $(wc -l < "$tmp/lib") names, as listed"
