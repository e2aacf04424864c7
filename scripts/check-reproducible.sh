#!/usr/bin/env bash
# Reproducible builds: builds the plugin libraries and the GStreamer plugin a
# second time and compares them byte for byte with build/'s (after
# scripts/build.sh; pass the same extra CMake options as to it). The second
# build differs from build/ in all that must not matter: another checkout of
# the commit (git archive of HEAD, with the same node_modules) in a temporary
# folder, a build folder of another name, and ccache the other way round
# (off when build/ uses it, on with its base folder set when not).
#
# By default the Phone LCD plugin and the GStreamer plugin (a few minutes: the
# test command runs this). With --person first, also the Person plugin (the
# inference engine's kernels and the model tables: several times longer).
# With --windows first (implies --person), also builds the Windows zip there
# and compares it, and its DLLs and fxhost.exe, with build-win/'s (after
# scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
windows=0
targets=(ZunFxPhoneLcd gstffgl)
compared=(plugins/ZunFxPhoneLcd.so gst/libgstffgl.so)
while [ "${1:-}" = --windows ] || [ "${1:-}" = --person ]; do
  [ "$1" = --windows ] && windows=1
  shift
  if [ ${#targets[@]} = 2 ]; then
    targets+=(ZunFxPerson)
    compared+=(plugins/ZunFxPerson.so)
  fi
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: the checkout has changes not committed; build/ is compared with HEAD" >&2
fi
other=$(mktemp -d /tmp/zun-fx-repro.XXXXXX)
trap 'rm -rf "$other"' EXIT
# quiet COMMAND...: its output only when it fails.
quiet() {
  if ! "$@" >"$other/log" 2>&1; then
    cat "$other/log" >&2
    echo "check-reproducible: failed: $*" >&2
    exit 1
  fi
}
# build/ as the sources have it now.
quiet cmake --build build --target "${targets[@]}"
src=$other/checkout
out=$src/out
mkdir "$src"
git archive HEAD | tar -x -C "$src"
ln -s "$PWD/node_modules" "$src/node_modules"
# other_way BUILD: sets ccache (the CMake options) and how, for a build with
# ccache the other way round from BUILD's.
other_way() {
  ccache=()
  if grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:.*=.*ccache' "$1/CMakeCache.txt"; then
    how="without ccache"
  elif command -v ccache >/dev/null; then
    ccache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    how="with ccache"
  else
    how="without ccache (as $1/: none installed)"
  fi
}
# The relative paths ccache gives the compiler under its base folder.
export CCACHE_BASEDIR=$other
other_way build
start=$SECONDS
quiet cmake -S "$src" -B "$out" -G Ninja -DFX_WERROR=ON "${ccache[@]}" "$@"
if [ $windows = 1 ]; then
  targets+=(fxconvert)  # the Windows build's model tables
fi
quiet cmake --build "$out" --target "${targets[@]}"
echo "check-reproducible: $src built again $how into out/ in $((SECONDS - start)) s"

status=0
compare() {  # compare FILE OTHER-FILE
  if cmp -s "$1" "$2"; then
    echo "check-reproducible: $1 is byte-identical ($(stat -c %s "$1") bytes)"
  else
    echo "check-reproducible: $1 differs from $2" >&2
    status=1
  fi
}
for f in "${compared[@]}"; do
  compare "build/$f" "$out/$f"
done

if [ $windows = 1 ]; then
  name=$(sed -n 's/^FX_WINDOWS_ZIP_NAME:INTERNAL=//p' build-win/CMakeCache.txt)
  quiet cmake --build build-win --target ZunFxPhoneLcd ZunFxPerson fxhost
  quiet bash scripts/windows-zip.sh build-win
  other_way build-win
  start=$SECONDS
  ln -s "$PWD/.cache" "$src/.cache"  # GLEW's sources (scripts/setup.sh)
  quiet cmake -S "$src" -B "$src/out-win" -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFX_LINUX_BUILD="$out" "${ccache[@]}"
  quiet cmake --build "$src/out-win" --target ZunFxPhoneLcd ZunFxPerson fxhost
  quiet bash "$src/scripts/windows-zip.sh" out-win
  echo "check-reproducible: the Windows zip built again $how into out-win/ in $((SECONDS - start)) s"
  for f in plugins/ZunFxPhoneLcd.dll plugins/ZunFxPerson.dll bin/fxhost.exe "$name.zip"; do
    compare "build-win/$f" "$src/out-win/$f"
  done
fi
exit $status
