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
# wineboot returns while the new prefix is still being set up behind it
# (services, registry, the 32-bit side); waiting for every wine process of it
# to end here keeps that out of the first checks, which would otherwise wait
# on it call after call.
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -e
  start=$SECONDS
  wineboot --init >/dev/null 2>&1
  wineserver -w
  wineserver -p
  trap "wineserver -k" EXIT
  # Its services started again, for the persistent server, with nothing of
  # a check'"'"'s output pipes: a check waiting for its pipes to close would
  # otherwise wait for them.
  wineboot >/dev/null 2>&1
  echo "test-windows: wine prefix ready in $((SECONDS - start)) s"
  ctest --test-dir build-win --output-on-failure $FX_CTEST_ARGS'
