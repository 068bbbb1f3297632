#!/usr/bin/env bash
# Makes the peer fixtures: ILBM pictures written by netpbm's ppmtoilbm from
# generated PPM sources, and ilbmtoppm's reading of each one.
#
#   make_peer_fixtures.sh OUTDIR
#
# OUTDIR/manifest lists one picture per line:
#   name width height planes ham compressed
# and for every name there are name.ilbm (ppmtoilbm's file), name.src.ppm
# (the source) and name.ppm (what ilbmtoppm reads from name.ilbm).
set -euo pipefail
out=${1:?usage: make_peer_fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out"
: > manifest.tmp

# A plain PPM of width x height whose pixels come from `colours` distinct
# colours (0 = any colour), pseudo-random but the same on every run. With
# `colours`, each pixel starts a new run with probability `change`.
make_ppm() {
  local width=$1 height=$2 colours=$3 seed=$4 change=${5:-0.3}
  awk -v w="$width" -v h="$height" -v n="$colours" -v seed="$seed" -v change="$change" 'BEGIN {
    srand(seed);
    printf "P3\n%d %d\n255\n", w, h;
    for (i = 0; i < n; i++) { pr[i] = int(rand() * 256); pg[i] = int(rand() * 256); pb[i] = int(rand() * 256); }
    for (y = 0; y < h; y++) {
      for (x = 0; x < w; x++) {
        if (n > 0) {
          # runs of equal pixels, so that compression has something to do
          if (x == 0 || rand() < change) k = int(rand() * n);
          printf "%d %d %d\n", pr[k], pg[k], pb[k];
        } else {
          if (x == 0 || rand() < 0.5) { r = int(rand() * 256); g = int(rand() * 256); b = int(rand() * 256); }
          else { r = (r + 17) % 256; }
          printf "%d %d %d\n", r, g, b;
        }
      }
    }
  }'
}

# [CHANGE=p] picture name width height planes ham compressed ppmtoilbm-options...
picture() {
  local name=$1 width=$2 height=$3 planes=$4 ham=$5 compressed=$6; shift 6
  local colours=$(( ham == 0 && planes <= 8 ? 1 << planes : 0 ))
  make_ppm "$width" "$height" "$colours" "$(( width * 7 + planes * 13 + compressed ))" "${CHANGE:-0.3}" \
    > "$name.src.ppm"
  local cm=byterun1
  [ "$compressed" = 1 ] || cm=none
  ppmtoilbm -quiet "$@" -cmethod "$cm" "$name.src.ppm" > "$name.ilbm"
  ilbmtoppm -quiet "$name.ilbm" > "$name.ppm"
  echo "$name $width $height $planes $ham $compressed" >> manifest.tmp
}

for compressed in 1 0; do
  suffix=$([ "$compressed" = 1 ] && echo rle || echo raw)
  for planes in 1 2 3 4 5 6 7 8; do
    picture "p${planes}-$suffix" $(( 13 + planes * 7 )) $(( 3 + planes )) "$planes" 0 "$compressed" \
      -maxplanes 8 -fixplanes "$planes"
  done
  picture "rgb24-$suffix" 37 9 24 0 "$compressed" -24force
  picture "ham6-$suffix" 45 7 6 1 "$compressed" -ham6
  picture "ham8-$suffix" 51 6 8 1 "$compressed" -ham8
  # widths that are multiples of 16, and taller pictures
  picture "p5-w64-$suffix" 64 40 5 0 "$compressed" -maxplanes 8 -fixplanes 5
  picture "rgb24-w16-$suffix" 16 33 24 0 "$compressed" -24force
  picture "ham6-w32-$suffix" 32 30 6 1 "$compressed" -ham6
  picture "ham8-w80-$suffix" 80 25 8 1 "$compressed" -ham8
  # wide rows, for the kernels' whole chunks and for runs of more than 128
  # bytes: noisy plane rows give long literals, runs of about 2000 pixels
  # long repeats
  picture "p8-w1500-$suffix" 1500 4 8 0 "$compressed" -maxplanes 8 -fixplanes 8
  CHANGE=0.0005 picture "p1-w2085-$suffix" 2085 5 1 0 "$compressed" -maxplanes 8 -fixplanes 1
  picture "rgb24-w1100-$suffix" 1100 3 24 0 "$compressed" -24force
  picture "ham6-w1031-$suffix" 1031 4 6 1 "$compressed" -ham6
  picture "ham8-w2049-$suffix" 2049 3 8 1 "$compressed" -ham8
done
mv manifest.tmp manifest
