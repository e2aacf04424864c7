#!/usr/bin/env bash
# Reproducible builds: builds the plugin libraries and the GStreamer plugin a
# second time, through another path to the same sources into another build
# folder, and compares them byte for byte with build/'s (after
# scripts/build.sh; pass the same extra CMake options as to it).
set -euo pipefail
cd "$(dirname "$0")/.."
other=$(mktemp -d /tmp/zun-fx-repro.XXXXXX)
trap 'rm -rf "$other"' EXIT
ln -s "$PWD" "$other/source"
cmake -S "$other/source" -B "$other/build" -G Ninja -DFX_WERROR=ON "$@" >/dev/null
cmake --build "$other/build" --target ZunFxPhoneLcd ZunFxPerson gstffgl >/dev/null
status=0
for lib in plugins/ZunFxPhoneLcd.so plugins/ZunFxPerson.so gst/libgstffgl.so; do
  if cmp -s "build/$lib" "$other/build/$lib"; then
    echo "check-reproducible: $lib is byte-identical ($(stat -c %s "build/$lib") bytes)"
  else
    echo "check-reproducible: $lib differs between build/ and $other/build/" >&2
    status=1
  fi
done
exit $status
