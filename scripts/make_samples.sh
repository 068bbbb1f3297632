#!/usr/bin/env bash
# Makes the bundled sample pictures in samples/ with netpbm's ppmtoilbm.
#
#   scripts/make_samples.sh            pictures from the sources in samples/src
#   scripts/make_samples.sh --sources  also regenerate the sources first
#
# The sources are generated PPM pictures (awk below), the same on every run:
#   palette.ppm  16 colours: an evening sea          -> palette.iff, 4 planes
#   ham6.ppm     a smooth colour wheel               -> ham6.iff, HAM6
#   rgb24.ppm    a colour gradient with rings        -> rgb24.iff, 24 planes
#   page1.ppm, page2.ppm  8 and 2 colours            -> pages.iff, a two-page CAT file
set -euo pipefail
cd "$(dirname "$0")/../samples"

if [ "${1:-}" = --sources ]; then
  # Plain PPM out of awk, made raw by ppmtoppm.
  gen() { awk -v w="$2" -v h="$3" "BEGIN { printf \"P3\\n%d %d\\n255\\n\", w, h; $4 }" | ppmtoppm > "src/$1"; }

  gen palette.ppm 128 96 '
    split("255 214 120 250 170 90 235 120 80 200 80 90 150 60 110 90 50 120 40 40 100 20 30 70", sky, " ");
    split("0 60 110 0 80 140 10 100 160 30 120 180 60 150 200 100 180 220", sea, " ");
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      dx = x - 64; dy = y - 46;
      if (y < 52 && dx * dx + dy * dy < 18 * 18) { r = 255; g = 240; b = 200 }
      else if (y < 52) { k = int(y / 6.5); r = sky[3 * k + 1]; g = sky[3 * k + 2]; b = sky[3 * k + 3] }
      else { k = int((y - 52) / 7.4); if ((x + 3 * y) % 23 < 3) k = (k + 1) % 6; r = sea[3 * k + 1]; g = sea[3 * k + 2]; b = sea[3 * k + 3] }
      if (y >= 52 && y < 56 && dx * dx < 400) { r = 255; g = 240; b = 200 }
      printf "%d %d %d\n", r, g, b
    }'

  gen ham6.ppm 128 96 '
    pi = 3.14159265;
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      a = atan2(y - h / 2, x - w / 2); d = sqrt((x - w / 2) ^ 2 + (y - h / 2) ^ 2) / 60; if (d > 1) d = 1;
      r = 128 + 127 * d * cos(a); g = 128 + 127 * d * cos(a - 2 * pi / 3); b = 128 + 127 * d * cos(a + 2 * pi / 3);
      printf "%d %d %d\n", r, g, b
    }'

  gen rgb24.ppm 128 96 '
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      d = sqrt((x - 40) ^ 2 + (y - 30) ^ 2);
      r = int(x * 255 / (w - 1)); g = int(y * 255 / (h - 1)); b = int(128 + 127 * sin(d / 4));
      printf "%d %d %d\n", r, g, b
    }'

  gen page1.ppm 64 48 '
    split("230 50 50 240 160 40 240 230 60 60 180 70 40 140 220 100 70 200 250 250 250 30 30 30", c, " ");
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      k = (int(x / 8) + int(y / 8)) % 8; printf "%d %d %d\n", c[3 * k + 1], c[3 * k + 2], c[3 * k + 3]
    }'

  gen page2.ppm 64 48 '
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      on = ((x - 32) ^ 2 + (y - 24) ^ 2) % 97 < 40; if (on) printf "20 40 90\n"; else printf "240 235 210\n"
    }'
fi

ilbm() { ppmtoilbm -quiet -cmethod byterun1 "$@"; }
ilbm -maxplanes 8 -fixplanes 4 src/palette.ppm > palette.iff
ilbm -ham6 src/ham6.ppm > ham6.iff
ilbm -24force src/rgb24.ppm > rgb24.iff

# A CAT file: "CAT ", big-endian size (file length - 8), type "ILBM", then the pages.
ilbm -maxplanes 8 -fixplanes 3 src/page1.ppm > page1.tmp
ilbm -maxplanes 8 -fixplanes 1 src/page2.ppm > page2.tmp
size=$(( $(stat -c %s page1.tmp) + $(stat -c %s page2.tmp) + 4 ))
{
  printf 'CAT '
  printf "\\$(printf %03o $(( size >> 24 & 255 )))\\$(printf %03o $(( size >> 16 & 255 )))"
  printf "\\$(printf %03o $(( size >> 8 & 255 )))\\$(printf %03o $(( size & 255 )))"
  printf 'ILBM'
  cat page1.tmp page2.tmp
} > pages.iff
rm -f page1.tmp page2.tmp
ls -l palette.iff ham6.iff rgb24.iff pages.iff
