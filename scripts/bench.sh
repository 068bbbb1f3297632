#!/usr/bin/env bash
# Builds the linux-i386 preset in Release and runs every benchmark in one
# process: the row kernels, whole fltLoad/fltSave calls on 4096 x 4096
# pictures, libavcodec's decoder on the same files (when the 32-bit
# libavcodec development files are installed) and netpbm's ppmtoilbm and
# ilbmtoppm on the same pictures. The ratios are printed at the end.
#
#   scripts/bench.sh [--benchmark_filter=REGEX] [other Google Benchmark flags]
#
# TARNIX_BENCH_BUILD picks the build directory (default build/bench) and
# TARNIX_BENCH_DIR the scratch directory for the picture files
# (default /tmp/tarnix-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=${TARNIX_BENCH_BUILD:-build/bench}
cmake --preset linux-i386 -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target tarnix_bench
# Repeated benchmarks run interleaved with the others, not one after the
# other, so that a change of load on the machine falls on both sides of a
# ratio; flags given here come later and win.
exec "$build/bench/tarnix_bench" --benchmark_enable_random_interleaving=true "$@"
