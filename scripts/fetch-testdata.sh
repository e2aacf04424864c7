#!/usr/bin/env bash
# Fetches the photographs the end-to-end tests and the cross-check against
# TFLite (tools/xcheck/) use into build/testdata/
# (or the directory given): unpacked from Debian's python3-skimage package
# without installing it. Safe to run again: does nothing when present.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/testdata}
files=(astronaut.png rocket.jpg grass.png coffee.png chelsea.png truncated.jpg
       camera.png motorcycle_left.png ihc.png color.png coins.png)
have=1
for f in "${files[@]}"; do [ -s "$dest/$f" ] || have=0; done
[ "$have" = 1 ] && exit 0

mkdir -p "$dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download python3-skimage >/dev/null 2>&1) || {
  echo "fetch-testdata: cannot download python3-skimage (no package index or network?)" >&2
  exit 1
}
dpkg-deb -x "$work"/python3-skimage_*.deb "$work/x"
for f in "${files[@]}"; do
  src=$(find "$work/x" -path "*/skimage/data/$f" | head -n 1)
  [ -n "$src" ] || { echo "fetch-testdata: $f not in the package" >&2; exit 1; }
  cp "$src" "$dest/$f"
done
echo "fetch-testdata: ${files[*]} in $dest"
