#!/usr/bin/env bash
# Installs what building and testing tarnix needs on Debian 12, and nothing
# when it is all there already. Runs as root, or through sudo.
set -euo pipefail

packages=(
  cmake g++-multilib libgtest-dev:i386 libbenchmark-dev:i386 libpng-dev:i386
  netpbm ffmpeg clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32:i386 xvfb xauth xdotool
  valgrind libc6-dbg:i386
  qemu-user  # the older processors' runs
  libavcodec-dev:i386 libavformat-dev:i386  # the benchmarks' libavcodec comparison
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update -q
# Through env, since sudo does not pass the caller's environment on.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
