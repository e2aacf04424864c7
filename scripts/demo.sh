#!/usr/bin/env bash
# Fresh machine to the main job: installs what is missing, builds, and runs
# the plugin in our own headless host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p out
./build/bin/fxhost info build/plugins/ZunFxPhoneLcd.so | tee out/info.txt
echo
echo "wrote out/info.txt"
