#!/usr/bin/env bash
# Builds the tests with AddressSanitizer+UBSan (build-asan/) or ThreadSanitizer
# (build-tsan/) and runs them: scripts/sanitize.sh [address|thread]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
case "$kind" in
  address) dir=build-asan; flags="address,undefined" ;;
  thread) dir=build-tsan; flags="thread" ;;
  *) echo "usage: scripts/sanitize.sh [address|thread]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
cmake -S . -B "$dir" -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFX_SANITIZE="$flags"
cmake --build "$dir"
[ -d build/testdata ] && { mkdir -p "$dir"; cp -r build/testdata "$dir"/ 2>/dev/null || true; }
# Mesa's software renderer keeps some allocations for the life of the process;
# leaks are judged by the tests' own GL-object and heap checks instead.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_signal_unsafe=0:suppressions=$PWD/tests/tsan.supp}
cd "$dir"
ctest --output-on-failure -j2 --timeout 1800
