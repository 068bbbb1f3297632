#!/usr/bin/env bash
# Every test of tarnix on a fresh Debian 12 machine: installs what is
# missing, then configures, builds and tests each target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs CMAKE_BUILD_PARALLEL_LEVEL=$jobs

# CTest's summaries are kept for the closing count.
summaries=$(mktemp)
trap 'rm -f "$summaries"' EXIT
for preset in linux-i386 linux-i386-asan mingw-i686; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" | tee >(grep -E 'tests failed out of|\(Skipped\)' >> "$summaries")
done

# Memory and thread checks of the Linux build: memcheck over the whole suite
# and over the fuzz corpus replays, helgrind over the concurrency test. A
# forked child holds a copy of its parent's heap, so children stay silent.
# Fair scheduling: with valgrind's default lock, threads that spin on the
# module's locks can starve the thread that would stop them.
build=build/linux-i386
vg=(valgrind -q --error-exitcode=99 --child-silent-after-fork=yes --fair-sched=yes)
echo "=== valgrind memcheck ==="
"${vg[@]}" --leak-check=full --track-origins=yes "$build/tests/tarnix_tests" --gtest_brief=1
for t in info load delete save; do
  regressions=(); [ -d tests/corpus/$t ] && regressions=(tests/corpus/$t)
  "${vg[@]}" --leak-check=full --track-origins=yes "$build/fuzz/fuzz_replay_$t" --no-fill fuzz/corpus/$t "${regressions[@]}"
done
echo "=== valgrind helgrind ==="
"${vg[@]}" --tool=helgrind --suppressions=tests/runtime/concurrency.helgrind.supp \
  "$build/tests/tarnix_tests" --gtest_filter='Concurrency.*' --gtest_brief=1

# A bounded fuzz pass: each target for a minute, all at once.
echo "=== fuzz ==="
BUILD_DIR=$PWD/build/fuzz fuzz/run.sh 60

# One closing line for all the CTest runs above (any failure has stopped the
# script before this point).
total=$(grep -Eo 'out of [0-9]+' "$summaries" | awk '{n += $3} END {print n + 0}')
skipped=$(grep -c '(Skipped)' "$summaries" || true)
echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
