#!/usr/bin/env bash
# The committed sample pictures are what scripts/make_samples.sh makes from
# the committed sources: regenerate them in a scratch copy and compare.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=${1:?usage: samples_reproduce.sh SCRATCH}
rm -rf "$scratch" && mkdir -p "$scratch/scripts"
cp "$root/scripts/make_samples.sh" "$scratch/scripts/"
cp -r "$root/samples" "$scratch/samples"
"$scratch/scripts/make_samples.sh" >/dev/null
status=0
for f in "$root"/samples/*.iff; do
  cmp "$f" "$scratch/samples/$(basename "$f")" || status=1
done
exit $status
