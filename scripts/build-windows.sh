#!/usr/bin/env bash
# Cross-builds the Windows side into build-win/ with mingw-w64: the plugin
# DLLs in build-win/plugins/ and build-win/bin/fxhost.exe (pass extra CMake
# options as arguments), then the zip users get,
# build-win/zun-fx-<version>-windows-x64.zip (scripts/windows-zip.sh). Run
# scripts/setup.sh once first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFX_LINUX_BUILD="$PWD/build" "$@"
cmake --build build-win
bash scripts/windows-zip.sh build-win
