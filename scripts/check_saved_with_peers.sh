#!/usr/bin/env bash
# Reads back the pictures that tarnix saved, with netpbm's ilbmtoppm and with
# ffmpeg, and compares the pixels each peer gives to the pixels saved.
#
#   check_saved_with_peers.sh DIR
#
# DIR/manifest lists "name width height" per line; DIR/name.ilbm is the saved
# file and DIR/name.rgb the pixels it must show, as 8-bit red, green, blue.
set -uo pipefail
dir=${1:?usage: check_saved_with_peers.sh DIR}
[ -s "$dir/manifest" ] || { echo "no manifest in $dir: the saving test did not run" >&2; exit 1; }
cd "$dir"
failed=0 checked=0
while read -r name width height; do
  bytes=$(( width * height * 3 ))
  # ilbmtoppm writes a plain P6 header; the pixels follow it.
  if ! ilbmtoppm -quiet "$name.ilbm" > "$name.netpbm.ppm" 2> "$name.netpbm.err"; then
    echo "FAIL $name: ilbmtoppm refused it: $(cat "$name.netpbm.err")"; failed=1
  elif [ "$(head -n 3 "$name.netpbm.ppm" | tr '\n' ' ')" != "P6 $width $height 255 " ]; then
    echo "FAIL $name: ilbmtoppm gave an unexpected header: $(head -n 3 "$name.netpbm.ppm" | tr '\n' ' ')"; failed=1
  elif ! tail -c "$bytes" "$name.netpbm.ppm" | cmp -s - "$name.rgb"; then
    echo "FAIL $name: ilbmtoppm shows other pixels"; failed=1
  fi
  if ! ffmpeg -nostdin -v error -i "$name.ilbm" -f rawvideo -pix_fmt rgb24 - > "$name.ffmpeg.rgb" 2> "$name.ffmpeg.err"; then
    echo "FAIL $name: ffmpeg refused it: $(cat "$name.ffmpeg.err")"; failed=1
  elif ! cmp -s "$name.ffmpeg.rgb" "$name.rgb"; then
    echo "FAIL $name: ffmpeg shows other pixels ($(stat -c %s "$name.ffmpeg.rgb") bytes for $bytes)"; failed=1
  fi
  checked=$(( checked + 1 ))
done < manifest
[ "$checked" -gt 0 ] || { echo "the manifest lists no picture" >&2; exit 1; }
[ "$failed" = 0 ] && echo "all $checked saved pictures read back in ilbmtoppm and ffmpeg"
exit "$failed"
