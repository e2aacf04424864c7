#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config git ca-certificates
          libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libglew-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libjpeg-dev
          libfreetype-dev fonts-dejavu-core libflatbuffers-dev
          libxnnpack-dev libpthreadpool-dev  # bench_nn's side-by-side with XNNPACK
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavdevice-dev
          libcpp-httplib-dev nlohmann-json3-dev chromium  # fxhost live and its page's tests
          libcli11-dev  # every program's command line
          # the GStreamer bridge (gst/) and the pipelines of its tests and README
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-gl gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
          clang libclang-rt-dev llvm  # clang: the fuzz targets and sanitizer builds
          # the Windows build and its tests under wine (scripts/build-windows.sh)
          g++-mingw-w64-x86-64-posix libstb-dev dpkg-dev wine wine64 xvfb xauth
          binutils-mingw-w64-i686  # links the 32-bit DLL that fxhost.exe must refuse
          # the OBS module (obs/) and its tests in libobs and in OBS itself under Xvfb
          libobs-dev obs-studio obs-plugins libx11-dev gdb  # gdb: the stacks of an OBS that hangs
          lintian zip)  # the Debian packages' checks (scripts/check-packages.sh), the Windows zip
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another packaging (its npm bundled): only install
# Debian's when the commands are absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root or install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# GLEW for the Windows build: Debian's source package, built there as a
# static library by CMake (scripts/build-windows.sh).
bash scripts/fetch-glew-source.sh

# The pretrained networks the build converts into model tables (pinned in
# package-lock.json).
npm ls --depth=0 >/dev/null 2>&1 || npm ci --no-audit --no-fund

# Photographs for the end-to-end tests (build/testdata/). Outside CI a
# failure here only makes those tests skip.
if ! bash scripts/fetch-testdata.sh; then
  if [ "${CI:-}" = true ]; then exit 1; fi
  echo "setup: test photographs unavailable; end-to-end tests will skip" >&2
fi
