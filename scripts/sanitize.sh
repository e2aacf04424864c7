#!/usr/bin/env bash
# Builds every test under a sanitizer and runs them:
#   scripts/sanitize.sh [address|thread|undefined]
# address = AddressSanitizer + UBSan with leak detection, thread =
# ThreadSanitizer, undefined = UBSan alone. Uses the compiler in CC/CXX
# (GCC by default; CC=clang CXX=clang++ for clang) and builds into
# build-asan/, build-tsan/ or build-ubsan/ (with a -clang suffix for clang).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
case "$kind" in
  address) dir=build-asan; flags="address,undefined" ;;
  thread) dir=build-tsan; flags="thread" ;;
  undefined) dir=build-ubsan; flags="undefined" ;;
  *) echo "usage: scripts/sanitize.sh [address|thread|undefined]" >&2; exit 2 ;;
esac
case "${CXX:-}" in *clang*) dir="$dir-clang" ;; esac
bash scripts/setup.sh
cmake -S . -B "$dir" -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_SANITIZE="$flags"
cmake --build "$dir"
[ -d build/testdata ] && { mkdir -p "$dir"; cp -r build/testdata "$dir"/ 2>/dev/null || true; }
# Leaks are reported, except those inside Mesa that live as long as the
# process (tests/lsan.supp).
# clang's runtime misreads the dynamic TLS blocks of libraries loaded and
# unloaded during a run on this glibc and crashes while scanning them at exit
# ("Tracer caught signal 11", a DTLS range starting near address 0); without
# the __tls_get_addr hook it scans static TLS, stacks and globals only.
tls=
case "${CXX:-}" in *clang*) tls=":intercept_tls_get_addr=0" ;; esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1$tls}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_signal_unsafe=0:suppressions=$PWD/tests/tsan.supp}
cd "$dir"
ctest --output-on-failure -j2 --timeout 1800
