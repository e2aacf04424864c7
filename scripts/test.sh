#!/usr/bin/env bash
# Fresh machine to green tests: installs what is missing, builds, runs every
# test, then cross-builds the Windows side and runs its checks under wine.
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
step bash scripts/build-windows.sh
step bash scripts/test-windows.sh --timeout 900
