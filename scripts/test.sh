#!/usr/bin/env bash
# Fresh machine to green tests: installs what is missing, builds, runs every
# test, then replays the fuzz corpora and fuzzes each target briefly
# (FX_FUZZ_SECONDS each, default 25; 0 skips the fuzzing but not the replay).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j2 --timeout 900)
FX_SKIP_SETUP=1 bash scripts/fuzz.sh "${FX_FUZZ_SECONDS:-25}"
