#!/usr/bin/env bash
# Runs a Windows test program under wine: CTest's emulator for the mingw-i686
# build.
#
#   wine-test.sh PROGRAM.exe [ARGS...]
#
# One 32-bit prefix under /tmp serves every run. It is created once, and a
# persistent wineserver keeps it warm, so that a run costs a fraction of a
# second rather than the ten of a cold start. TARNIX_WINEPREFIX chooses
# another prefix (tests that need a display keep one of their own).
set -euo pipefail

export WINEPREFIX=${TARNIX_WINEPREFIX:-/tmp/tarnix-wine-$(id -u)}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: wineboot would offer to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Set-up under a lock, as several tests may start at once. The daemons must
# not inherit the lock (fd 9), or the next run waits on it for ever; nor our
# stdout and stderr, or CTest waits on their pipes until they exit.
exec 9>"$WINEPREFIX.lock"
flock 9
boot=
if [ ! -e "$WINEPREFIX/.tarnix-ready" ]; then
  rm -rf "$WINEPREFIX"
  boot=-i
fi
# The server stays up for ten minutes after its last client. It answers 0
# when it has just started and 2 when one is running already.
started=0
wineserver -p600 </dev/null >/dev/null 2>&1 9>&- || started=$?
# A server that has just started has no wine services yet. wineboot starts
# them now, away from our stdio: started by the test program, they would
# keep its output pipe open.
if [ "$started" -eq 0 ] || [ -n "$boot" ]; then
  wineboot $boot </dev/null >/dev/null 2>&1 9>&-
fi
[ -z "$boot" ] || touch "$WINEPREFIX/.tarnix-ready"
flock -u 9
exec 9>&-

exec wine "$@"
