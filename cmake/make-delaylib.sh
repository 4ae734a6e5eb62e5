#!/bin/sh
# Makes a delay-load import library for one DLL from mingw-w64's ordinary
# import library of it: the same exports, resolved on first call.
#   make-delaylib.sh NM DLLTOOL IMPORT_LIBRARY DLL_NAME OUTPUT
set -eu
nm=$1 dlltool=$2 importlib=$3 dll=$4 out=$5
def=$out.def
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  # Each import has a thunk (T _Name@N) and its slot (I __imp__Name@N); a slot
  # without a thunk is data.
  "$nm" "$importlib" | awk '
    $2 == "T" { thunk[$3] = 1 }
    $2 == "I" && $3 ~ /^__imp__/ { slot[substr($3, 8)] = 1 }
    END { for (name in slot) print name (("_" name) in thunk ? "" : " DATA") }' | LC_ALL=C sort
} > "$def"
# -k: the DLL exports the stdcall names without their @N. dlltool leaves the
# empty files that name its temporary objects behind: in a directory of ours.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$dlltool" -k --input-def "$def" --dllname "$dll" --output-delaylib "$out"
