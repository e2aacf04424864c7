#!/usr/bin/env bash
# Makes the zip users get from a Windows build (default build-win/, after its
# targets are built; scripts/build-windows.sh runs this):
# BUILD/zun-fx-<version>-windows-x64.zip, one folder of that name holding what
# the install rules put there (the DLLs, fxhost.exe, README.txt, LICENSE.txt,
# licenses/).
#
# The zip is the same bytes for the same commit: its entries in a fixed order
# (sorted by name, no folder entries), with fixed modes, no Unix extra fields
# (owner, times) and the dates of SOURCE_DATE_EPOCH (default: the commit's
# date) in UTC, whatever the umask and time zone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-win}")
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
if ! [[ $epoch =~ ^[0-9]+$ ]]; then
  echo "windows-zip: no commit date (not a git checkout?): set SOURCE_DATE_EPOCH for the zip's dates" >&2
  exit 1
fi
name=$(sed -n 's/^FX_WINDOWS_ZIP_NAME:INTERNAL=//p' "$build/CMakeCache.txt")  # with the project's version
if [ -z "$name" ]; then
  echo "windows-zip: $build is no Windows build (scripts/build-windows.sh)" >&2
  exit 1
fi
zip=$build/$name.zip
stage=$build/zip-stage
rm -rf "$stage" "$zip"
cmake --install "$build" --prefix "$stage/$name" >/dev/null
(
  cd "$stage"
  find "$name" -type d -exec chmod 755 {} +
  find "$name" -type f -exec chmod 644 {} +
  chmod 755 "$name/fxhost.exe"
  find "$name" -exec touch -h -d "@$epoch" {} +
  find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$zip" -@
)
rm -rf "$stage"
echo "windows-zip: $zip ($(stat -c %s "$zip") bytes)"
