#!/usr/bin/env bash
# The tarnix program on an emulated older processor must do to the bundled
# samples exactly what it does natively: through the module as it ships, with
# the kernel set that processor leads to against the best set of this one.
# Every page of every sample is described and converted to PNG, every PNG is
# saved back as ILBM with and without compression, and a multi-page file is
# edited; the descriptions and files of the two runs must be the same bytes.
#
#   samples_on_processor.sh TOOL SCRATCH
#
# TARNIX_EMULATOR is the command that runs a program on the older processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:?usage: samples_on_processor.sh TOOL SCRATCH}
scratch=${2:?usage: samples_on_processor.sh TOOL SCRATCH}
: "${TARNIX_EMULATOR:?names the emulator that plays the older processor}"
rm -rf "$scratch" && mkdir -p "$scratch"

# run DIR [EMULATOR...]: the whole job, into DIR.
run() {
  local out=$1; shift
  mkdir -p "$out"
  for sample in "$root"/samples/*.iff; do
    local name
    name=$(basename "$sample" .iff)
    "$@" "$tool" info "$sample" > "$out/$name.info"
    "$@" "$tool" convert "$sample" "$out/$name.png" --all-pages > /dev/null
  done
  for png in "$out"/*.png; do
    "$@" "$tool" convert "$png" "${png%.png}.iff" > /dev/null
    "$@" "$tool" convert "$png" "${png%.png}.raw.iff" --raw > /dev/null
  done
  cp "$root/samples/pages.iff" "$out/edited.iff"
  "$@" "$tool" add "$out/edited.iff" "$root/samples/ham6.iff" --insert 1 > /dev/null
  "$@" "$tool" add "$out/edited.iff" "$root/samples/rgb24.iff" --replace 2 > /dev/null
  "$@" "$tool" delete "$out/edited.iff" 3 > /dev/null
  (cd "$out" && "$@" "$tool" info edited.iff > edited.info)  # the file's name is in what it prints
}

run "$scratch/native"
# shellcheck disable=SC2086  # the emulator's command and its options, as words
run "$scratch/emulated" $TARNIX_EMULATOR
diff -r "$scratch/native" "$scratch/emulated"
echo "$(find "$scratch/native" -type f | wc -l) files the same"
