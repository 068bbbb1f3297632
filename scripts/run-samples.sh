#!/usr/bin/env bash
# The main job: installs what is missing, builds tarnix (linux-i386 preset),
# converts every bundled sample picture to PNG through the module and
# describes each one.
#
#   scripts/run-samples.sh [OUTDIR]     (OUTDIR defaults to out/samples)
#
# TARNIX_BUILD_DIR names another build folder than the preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/samples}
build=${TARNIX_BUILD_DIR:-build/linux-i386}

scripts/setup.sh
echo "Building tarnix in $build ..."
cmake --preset linux-i386 -B "$build" >/dev/null
cmake --build "$build" --target tarnix_tool -j"$(nproc)" >/dev/null
tarnix=$build/tools/tarnix

mkdir -p "$out"
echo "Converting the samples to PNG in $out/ ..."
for sample in samples/*.iff; do
  name=$(basename "$sample" .iff)
  if [ "$("$tarnix" info "$sample" | wc -l)" -gt 1 ]; then
    "$tarnix" convert "$sample" "$out/$name.png" --all-pages   # one PNG per page
  else
    "$tarnix" convert "$sample" "$out/$name.png"
  fi
done
echo
"$tarnix" info samples/*.iff
echo
echo "The pictures are in $out/:"
ls -1 "$out"/*.png
