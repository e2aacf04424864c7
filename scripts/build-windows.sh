#!/usr/bin/env bash
# Cross-builds the Windows side into build-win/ with mingw-w64: the plugin
# DLLs in build-win/plugins/ and build-win/bin/fxhost.exe (pass extra CMake
# options as arguments), then the zip for Windows users,
# build-win/zun-fx-VERSION-windows-x64.zip: both DLLs, fxhost.exe, README.txt
# and the licence texts in one folder. Run scripts/setup.sh once first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-win -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFX_LINUX_BUILD="$PWD/build" "$@"
cmake --build build-win

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
name=zun-fx-$version-windows-x64
rm -rf build-win/zip "build-win/$name.zip"
cmake --install build-win --prefix "build-win/zip/$name" >/dev/null
# The commit's date on every entry, in name order: the same commit gives the same zip.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1)}
find "build-win/zip/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd build-win/zip && find "$name" | LC_ALL=C sort | zip -qX -@ "../$name.zip")
echo "build-windows: build-win/$name.zip ($(stat -c %s "build-win/$name.zip") bytes)"
