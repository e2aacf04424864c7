#!/usr/bin/env bash
# Fetches the photographs and the clip the end-to-end tests, the demo and the
# cross-check against TFLite (tools/xcheck/) use into build/testdata/ (or the
# directory given): unpacked from Debian's python3-skimage and opencv-doc
# packages without installing them. Safe to run again: does nothing when
# everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/testdata}
skimage_files=(astronaut.png rocket.jpg grass.png coffee.png chelsea.png truncated.jpg
               camera.png motorcycle_left.png ihc.png color.png coins.png)
opencv_files=(messi5.jpg vtest.avi basketball1.png)

# fetch PACKAGE DATA_PATH FILES...: unpacks FILES found under DATA_PATH.
fetch() {
  local pkg=$1 under=$2; shift 2
  local have=1 f
  for f in "$@"; do [ -s "$dest/$f" ] || have=0; done
  [ "$have" = 1 ] && return 0
  mkdir -p "$dest"
  local work
  work=$(mktemp -d)
  (cd "$work" && apt-get download "$pkg" >/dev/null 2>&1) || {
    echo "fetch-testdata: cannot download $pkg (no package index or network?)" >&2
    rm -rf "$work"; return 1
  }
  dpkg-deb -x "$work/${pkg}"_*.deb "$work/x"
  for f in "$@"; do
    local src
    src=$(find "$work/x" -path "*/$under/$f" | head -n 1)
    [ -n "$src" ] || { echo "fetch-testdata: $f not in $pkg" >&2; rm -rf "$work"; return 1; }
    cp "$src" "$dest/$f"
  done
  rm -rf "$work"
  echo "fetch-testdata: $* in $dest"
}

fetch python3-skimage skimage/data "${skimage_files[@]}"
fetch opencv-doc examples/data "${opencv_files[@]}"
