#!/usr/bin/env bash
# Reproducible builds: builds the plugin libraries and the GStreamer plugin a
# second time, from another checkout of the same commit in another folder
# (git archive of HEAD, with the same node_modules), each in its build/ as
# scripts/build.sh does, and compares them byte for byte with build/'s (after
# scripts/build.sh; pass the same extra CMake options as to it).
set -euo pipefail
cd "$(dirname "$0")/.."
other=$(mktemp -d /tmp/zun-fx-repro.XXXXXX)
trap 'rm -rf "$other"' EXIT
mkdir "$other/source"
git archive HEAD | tar -x -C "$other/source"
ln -s "$PWD/node_modules" "$other/source/node_modules"
cmake -S "$other/source" -B "$other/source/build" -G Ninja -DFX_WERROR=ON "$@" >/dev/null
cmake --build "$other/source/build" --target ZunFxPhoneLcd ZunFxPerson gstffgl >/dev/null
status=0
for lib in plugins/ZunFxPhoneLcd.so plugins/ZunFxPerson.so gst/libgstffgl.so; do
  if cmp -s "build/$lib" "$other/source/build/$lib"; then
    echo "check-reproducible: $lib is byte-identical ($(stat -c %s "build/$lib") bytes)"
  else
    echo "check-reproducible: $lib differs between build/ and $other/source/build/" >&2
    status=1
  fi
done
exit $status
