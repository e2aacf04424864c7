#!/usr/bin/env bash
# The Debian packages as a user gets them (as root; scripts/test.sh runs it on
# CI): made from build/ (scripts/package.sh), checked with lintian (no error;
# every warning must be named in the README), installed with apt-get so that
# Debian resolves the dependencies, then, with no environment of ours, from a
# folder of their own: fxhost list finds both libraries in the installed
# folder, fxhost render by name gives the build tree's pixels, gst-inspect-1.0
# shows both elements and a picture pipeline through the installed element
# gives the build tree's pixels. Then the packages are purged and nothing of
# ours may be left in the system's folders.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
if [ "$(id -u)" != 0 ]; then
  echo "check-packages: installs packages, so it needs root" >&2
  exit 1
fi
multiarch=$(gcc -print-multiarch)
fail() { echo "check-packages: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/zun-fx-packages.XXXXXX)
packages=()
cleanup() {
  [ ${#packages[@]} -eq 0 ] || apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mapfile -t debs < <(bash scripts/package.sh build)
[ ${#debs[@]} -ge 2 ] || fail "expected at least two packages, got: ${debs[*]}"
for deb in "${debs[@]}"; do
  p=$(dpkg-deb -f "$deb" Package)
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok'; then
    fail "$p is installed already: purge it first (apt-get purge $p)"
  fi
done
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
echo "check-packages: made ${debs[*]##*/}"

# lintian: no error; every warning left is explained in the README.
lintian --fail-on error --no-tag-display-limit "${debs[@]}" > "$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt"
  fail "lintian reports errors"
}
cat "$work/lintian.txt"
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
  grep -q "\`$tag\`" README.md || fail "lintian warning $tag is not explained in README.md"
done

# The build tree's pictures, before anything is installed (the element with
# its automatic level off: the level follows the frames' timing, which a
# pipeline does not fix).
picture=$top/build/testdata/astronaut.png
gl=(GST_GL_API=opengl3 GST_GL_PLATFORM=egl GST_GL_WINDOW=egl-device)
pipeline() {  # ELEMENT OUT
  echo "filesrc location=$picture ! pngdec ! imagefreeze num-buffers=10 ! videoconvert ! videoscale !
    video/x-raw,format=RGBA,width=160,height=120,framerate=30/1 ! glupload ! $1 ! gldownload ! videoconvert !
    pngenc ! multifilesink max-files=1 location=$2"
}
build/bin/fxhost render build/plugins/ZunFxPhoneLcd.so --in "$picture" --out "$work/build-render.png" \
  --frames 10 --size 160x120 >/dev/null
# shellcheck disable=SC2046
env GST_REGISTRY="$work/build-registry.bin" GST_PLUGIN_PATH="$top/build/gst" FFGL_PLUGIN_PATH="$top/build/plugins" \
  "${gl[@]}" gst-launch-1.0 -q $(pipeline "ffgl-zun-fx-phonelcd auto-level=false" "$work/build-gst.png")

apt-get install -y -qq "${debs[@]}" >/dev/null
echo "check-packages: installed ${packages[*]}"

# No variable of ours, a home of its own (so no user folder and no old
# GStreamer registry), another folder.
mkdir -p "$work/home" "$work/elsewhere"
cd "$work/elsewhere"
clean=(env -i PATH=/usr/bin:/bin HOME="$work/home")
"${clean[@]}" fxhost list > list.txt
cat list.txt
for lib in "Zun FX PhoneLCD +Zu09  effect  /usr/lib/$multiarch/ffgl/ZunFxPhoneLcd.so" \
           "Zun FX Person +ZuPe  effect  /usr/lib/$multiarch/ffgl/ZunFxPerson.so"; do
  grep -Eq "^$lib\$" list.txt || fail "fxhost list: no line '$lib'"
done
"${clean[@]}" fxhost render "Zun FX PhoneLCD" --in "$picture" --out render.png --frames 10 --size 160x120 >/dev/null
"$top/build/bin/picture_diff" "$work/build-render.png" render.png 0 1 || fail "fxhost render: not the build tree's pixels"
for element in ffgl-zun-fx-person ffgl-zun-fx-phonelcd; do
  "${clean[@]}" gst-inspect-1.0 "$element" > inspect.txt || { cat inspect.txt; fail "gst-inspect-1.0 $element"; }
  # (Debian's /lib is /usr/lib: GStreamer may name either.)
  grep -Eq "^ +Filename +(/usr)?/lib/$multiarch/gstreamer-1.0/libgstffgl.so\$" inspect.txt || {
    cat inspect.txt
    fail "$element: not the installed plugin"
  }
done
sed -n '1,12p' inspect.txt
# shellcheck disable=SC2046
"${clean[@]}" "${gl[@]}" gst-launch-1.0 -q $(pipeline "ffgl-zun-fx-phonelcd auto-level=false" "$PWD/gst.png")
"$top/build/bin/picture_diff" "$work/build-gst.png" gst.png 0 1 || fail "gst-launch-1.0: not the build tree's pixels"
[ -f /usr/share/man/man1/fxhost.1.gz ] || fail "no man page"
cd "$top"

apt-get purge -y -qq "${packages[@]}" >/dev/null
# (scripts/fetch-glew-source.sh's source list in /etc/apt is the set-up's, not a package's.)
left=$(find /usr /etc /opt /var/lib/dpkg/info -path /etc/apt/sources.list.d -prune -o \( -iname '*zun-fx*' -o -iname 'zunfx*' -o -name 'libgstffgl*' \
  -o -name 'fxhost*' -o -path "/usr/lib/$multiarch/ffgl" \) -print 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
echo "check-packages: purged; nothing of ours left"
