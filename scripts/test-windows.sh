#!/usr/bin/env bash
# Runs the Windows checks of build-win/ (scripts/build-windows.sh): the DLLs'
# export and import tables, and fxhost.exe under wine on a virtual X server
# (Xvfb; wine hands OpenGL to Mesa through it) against fxhost on Linux.
# Pass extra ctest options as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
export FX_CTEST_ARGS="$*"
# One X server and one wineserver for every check; the first run creates the
# wine prefix (the longest step on a fresh machine).
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -e
  start=$SECONDS
  wineserver -p
  trap "wineserver -k" EXIT
  wineboot --init >/dev/null 2>&1
  echo "test-windows: wine prefix ready in $((SECONDS - start)) s"
  ctest --test-dir build-win --output-on-failure $FX_CTEST_ARGS'
