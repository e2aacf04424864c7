#!/usr/bin/env bash
# Makes the Debian packages of a build (default build/, after scripts/build.sh)
# with CPack into BUILD/packages/: zun-fx (the FFGL plugins, fxhost) and
# gstreamer1.0-zun-fx (the GStreamer elements). Dates in the packages are the
# commit's (SOURCE_DATE_EPOCH), so two builds of one commit give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1)}
cmake "$build" >/dev/null  # the packaging settings as the sources have them now
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.deb
