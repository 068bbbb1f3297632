#!/usr/bin/env bash
# The main job: installs what is missing, builds tarnix (linux-i386 preset),
# converts every bundled sample picture to PNG through the module and
# describes each one.
#
#   scripts/run-samples.sh [OUTDIR]     (OUTDIR defaults to out/samples in the checkout)
#
# TARNIX_BUILD_DIR names another build folder than the preset's.
set -euo pipefail
# Folders given by the caller are taken from where it stands; the defaults
# lie in the checkout.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
out=${1:+$(absolute "$1")}
build=${TARNIX_BUILD_DIR:+$(absolute "$TARNIX_BUILD_DIR")}
cd "$(dirname "$0")/.."
out=${out:-out/samples}
build=${build:-build/linux-i386}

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
