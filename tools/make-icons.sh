#!/usr/bin/env bash
# Draws the product icon (a mouse with a scan line) and writes every size the
# program uses into res/. Run it after changing the drawing; commit the output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$(dirname "$0")/../res"
command -v convert >/dev/null || { echo "needs ImageMagick (apt-get install imagemagick)" >&2; exit 1; }

convert -size 256x256 xc:none \
  -fill '#1f5fae' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#f4f6fa' -draw 'ellipse 128,136 62,92 0,360' \
  -stroke '#1f5fae' -strokewidth 8 -draw 'line 128,46 128,112' \
  -stroke none -fill '#1f5fae' -draw 'ellipse 128,112 70,6 0,360' \
  -fill '#ff4f3a' -draw 'rectangle 36,164 220,176' \
  -fill '#ffd2cc' -draw 'rectangle 36,158 220,163' -draw 'rectangle 36,177 220,182' \
  icon-source.png

for size in 256 128 64 48 32 24 16; do
  convert icon-source.png -filter Lanczos -resize ${size}x${size} -strip PNG32:icon-${size}.png
done
"$here/make-windows-icon.py"
