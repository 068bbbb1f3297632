#!/usr/bin/env bash
# Runs a Windows test program under wine on a display of its own, pressing
# ctrl+alt+k through the X server while it runs.
#
#   wine-display-test.sh PROGRAM.exe [ARGS...]
#
# Started by xvfb-run. Wine sees only keys sent to one of its own X windows,
# so the prefix gets a virtual desktop, which is focused before the presses.
# The prefix is this script's own: its server is bound to one X display and
# is stopped again at the end, since the next run has another display.
set -euo pipefail

: "${DISPLAY:?run this under xvfb-run}"
export WINEPREFIX=${TARNIX_DISPLAY_WINEPREFIX:-/tmp/tarnix-wine-display-$(id -u)}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export TARNIX_DISPLAY_TESTS=1
export TARNIX_KEY_PRESSES=1

# Daemons get neither the lock (fd 9) nor our stdio: see wine-test.sh.
exec 9>"$WINEPREFIX.lock"
flock 9
wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
if [ ! -e "$WINEPREFIX/.tarnix-desktop" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 9>&-
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
    </dev/null >/dev/null 2>&1 9>&-
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f \
    </dev/null >/dev/null 2>&1 9>&-
  wineserver -w 9>&- || true
  touch "$WINEPREFIX/.tarnix-desktop"
fi

stop() { wineserver -k </dev/null >/dev/null 2>&1 9>&- || true; }
trap stop EXIT

wine "$@" 9>&- &
program=$!

# Focus the desktop once it is there, then press until the program ends.
(
  exec 9>&-
  xdotool search --sync --name ' - Wine desktop$' windowfocus --sync >/dev/null 2>&1 || exit 0
  for _ in $(seq 1 100); do
    kill -0 "$program" 2>/dev/null || exit 0
    xdotool key ctrl+alt+k >/dev/null 2>&1 || true
    sleep 0.2
  done
) &
presser=$!

status=0
wait "$program" || status=$?
kill "$presser" 2>/dev/null || true
wait "$presser" 2>/dev/null || true
flock -u 9
exit "$status"
