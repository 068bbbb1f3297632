#!/usr/bin/env bash
# Rebuilds the committed seed corpus (fuzz/corpus/TARGET): the test suite's
# kinds of pictures from make_seeds.cpp, plus netpbm's ppmtoilbm pictures of
# the peer fixtures. Only needed when the fixtures change.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -m32 -std=c++17 -O1 -I"$root" "$here/make_seeds.cpp" "$root/tests/support/iff_builder.cpp" -o "$work/make_seeds"
for t in info load delete save; do rm -rf "$here/corpus/$t"; mkdir -p "$here/corpus/$t"; done
"$work/make_seeds" "$here/corpus"

"$root/scripts/make_peer_fixtures.sh" "$work/peers" > /dev/null
for f in "$work"/peers/*.ilbm; do
  name=$(basename "$f" .ilbm)
  for t in info load; do { printf '\000'; cat "$f"; } > "$here/corpus/$t/peer-$name"; done
done
echo "seed corpus: $(find "$here"/corpus -type f | wc -l) files"
