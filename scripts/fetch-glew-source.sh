#!/usr/bin/env bash
# Unpacks Debian's source package of GLEW into .cache/glew/ for the Windows
# build, which compiles it into a static library (Debian has no mingw build of
# GLEW). Adds a deb-src entry for the system's release when there is none.
# Safe to run again: does nothing when the sources are present.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=.cache/glew
[ -s "$dest/src/glew.c" ] && [ -s "$dest/include/GL/glew.h" ] && exit 0

if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ "$(id -u)" != 0 ]; then
    echo "fetch-glew-source: no deb-src entry in apt's sources; run as root" >&2
    exit 1
  fi
  . /etc/os-release
  cat > /etc/apt/sources.list.d/zunfx-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only glew >/dev/null 2>&1) || {
  echo "fetch-glew-source: cannot download the glew source package" >&2
  exit 1
}
# Unpacked with Debian's patches applied.
(cd "$work" && dpkg-source -q --no-check -x glew_*.dsc tree >/dev/null)
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$work/tree" "$dest"
echo "fetch-glew-source: $(basename "$work"/glew_*.dsc .dsc) in $dest"
