#!/usr/bin/env bash
# Draws the client's pictures with ImageMagick: the three work indicators, the
# project table's background and the application icon in its hicolor sizes.
# Run it again after a change here and commit the files it writes next to
# itself.
set -euo pipefail
cd "$(dirname "$0")"

indicator() { # name, fill colour, the white sign's drawing
  convert -size 64x64 xc:none -fill "$2" -stroke '#ffffff' -strokewidth 4 \
    -draw 'circle 32,32 32,6' -stroke none -fill '#ffffff' -draw "$3" \
    -strip -define png:exclude-chunks=date,time "PNG32:$1.png"
}
# Working: a play triangle; not working: a square; idle: two pause bars.
indicator working '#2e9d4a' 'polygon 25,19 25,45 46,32'
indicator notworking '#8a8f98' 'rectangle 22,22 42,42'
indicator idle '#e0a21b' 'rectangle 21,20 28,44 rectangle 36,20 43,44'

# A quiet wash of light blue to white with faint diagonal lines.
convert -size 640x400 gradient:'#eef3fa'-'#ffffff' \
  \( -size 640x400 xc:none -stroke '#e3eaf4' -strokewidth 1 \
     -draw "$(for i in $(seq -400 24 640); do printf 'line %d,0 %d,400 ' "$i" $((i + 400)); done)" \) \
  -composite -strip -quality 82 ksb.jpg

# The icon: a clock face on a rounded tile, drawn once at 1024 pixels (four
# times the 256 of the drawing below) and reduced to every hicolor size; the
# window and tray use the 256 one. moxtrel.svg is the same drawing by hand.
convert -size 1024x1024 xc:none -fill '#1f6fb2' -draw 'roundrectangle 32,32 992,992 192,192' \
  -fill '#ffffff' -draw 'circle 512,512 512,176' \
  -stroke '#1f6fb2' -strokewidth 56 -draw 'line 512,512 512,296' -draw 'line 512,512 672,600' \
  -stroke none -fill '#1f6fb2' -draw 'circle 512,512 512,472' \
  -strip -define png:exclude-chunks=date,time PNG32:icon-master.png
mkdir -p icons
for size in 16 22 24 32 48 64 128 256 512; do
  convert icon-master.png -filter Lanczos -resize "${size}x${size}" \
    -strip -define png:exclude-chunks=date,time "PNG32:icons/moxtrel-$size.png"
done
cp icons/moxtrel-256.png moxtrel.png
rm icon-master.png
