#!/usr/bin/env bash
# Pictures the progress window in its states and every box in each language,
# as GTK draws them, and puts each language's pictures on one contact sheet:
# DIR/<language>.png (English: en.png). For a translator's or reviewer's look
# at every text in place; builds the test variant first (tools/run-tests.sh's
# build directory, build-tests/, or BUILD_DIR).
#   tools/make-contact-sheets.sh [DIR]        (default: build-tests/contact-sheets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tests}
if [ "${1:-}" != --inner ]; then
  out=$(realpath -m "${1:-$build/contact-sheets}")
  [ -f "$build/CMakeCache.txt" ] || { echo "No test build in $build: run tools/run-tests.sh once first." >&2; exit 1; }
  cmake --build "$build" --target ui_gallery -j 8 > /dev/null
  mkdir -p "$out"
  exec "$root/tools/with-display.sh" "$0" --inner "$build/tests/ui_gallery" "$out"
fi
gallery=$2 out=$3
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
languages=(en $(cd "$root/res/po" && ls *.po | sed 's/\.po$//'))
for language in "${languages[@]}"; do
  mkdir -p "$shots/$language"
  coproc GALLERY { "$gallery" "$([ "$language" = en ] || echo "$language")" 2> "$shots/$language.log"; }
  pid=$GALLERY_PID
  while read -r -u "${GALLERY[0]}" kind name x y width height; do
    [ "$kind" = SHOT ] || continue
    import -window root -crop "${width}x${height}+${x}+${y}" +repage "$shots/$language/$name.png"
    echo done >&"${GALLERY[1]}"
  done
  wait "$pid" || { echo "ui_gallery failed for $language:" >&2; cat "$shots/$language.log" >&2; exit 1; }
  montage "$shots/$language"/*.png -tile 3x -geometry +10+10 -background '#d8d8d8' \
    -title "$language" -colors 64 "$out/$language.png"
  echo "$out/$language.png"
done
