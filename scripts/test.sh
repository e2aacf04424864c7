#!/usr/bin/env bash
# Fresh machine to green tests: installs what is missing, builds, runs every
# test, makes the Debian packages and checks them installed (as root: CI),
# cross-builds the
# Windows side and runs its checks under wine, then replays the
# fuzz corpora and fuzzes each target briefly (FX_FUZZ_SECONDS each, default
# 10; 0 skips the fuzzing but not the replay).
set -euo pipefail
cd "$(dirname "$0")/.."
step() {
  local start=$SECONDS
  "$@"
  echo "test.sh: '$*' took $((SECONDS - start)) s"
}
step bash scripts/setup.sh
step bash scripts/build.sh
(cd build && step ctest --output-on-failure -j2 --timeout 900)
step bash scripts/check-reproducible.sh  # Phone LCD and the GStreamer plugin built again elsewhere, byte for byte
if [ "$(id -u)" = 0 ]; then
  step bash scripts/check-packages.sh
else
  echo "test.sh: not root, so the packages are not installed and checked (scripts/check-packages.sh)"
fi
step bash scripts/build-windows.sh
step bash scripts/test-windows.sh --timeout 900
FX_SKIP_SETUP=1 step bash scripts/fuzz.sh "${FX_FUZZ_SECONDS:-10}"
