#!/usr/bin/env bash
# Every test of tarnix on a fresh Debian 12 machine: installs what is
# missing, then configures, builds and tests each target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs CMAKE_BUILD_PARALLEL_LEVEL=$jobs

for preset in linux-i386 linux-i386-asan mingw-i686; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
