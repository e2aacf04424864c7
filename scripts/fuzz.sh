#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UBSan
# into build-fuzz/, replays the seed corpora in fuzz/corpus/ and then fuzzes
# every target for SECONDS each (default 30):
#   scripts/fuzz.sh [SECONDS]       scripts/fuzz.sh 3600 for a long run, 0 to replay only
# New inputs collect in build-fuzz/corpus/, crashes in build-fuzz/artifacts/
# (add a fixed crash to fuzz/corpus/TARGET/ so that it stays fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
[ "${FX_SKIP_SETUP:-}" = 1 ] || bash scripts/setup.sh
# The fuzzers run only on this machine, where the engine always picks the
# widest vector build the CPU has: that one alone is compiled (the others
# are compiled and checked against each other by the ordinary build's tests).
isa=sse2
grep -qw avx2 /proc/cpuinfo 2>/dev/null && isa=avx2
grep -qw avx512f /proc/cpuinfo 2>/dev/null && isa=avx512
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFX_SANITIZE=address,undefined -DFX_FUZZ=ON -DFX_NN_ISAS="$isa" >/dev/null
# Only the fuzzers and what they load (the plugin libraries, the model tables).
cmake --build build-fuzz --target fuzz

# intercept_tls_get_addr=0: clang's leak scan misreads the dynamic TLS of
# unloaded libraries on this glibc and crashes (see scripts/sanitize.sh).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p build-fuzz/artifacts
# Mesa's compiled shaders kept in the fuzz build's own folder: every plugin
# instance compiles its programs, and with the cache they are compiled once
# per run instead of once per input, whatever the home folder allows.
export MESA_SHADER_CACHE_DIR=${MESA_SHADER_CACHE_DIR:-$PWD/build-fuzz/mesa-shader-cache}
mkdir -p "$MESA_SHADER_CACHE_DIR"

# Extra seeds referenced where they live rather than copied into the tree.
seeds_tflite=(node_modules/@mediapipe/face_detection/face_detection_short_range.tflite
              node_modules/@mediapipe/selfie_segmentation/selfie_segmentation.tflite)

# run TARGET MAX_LEN: replay, then fuzz.
run() {
  local target=$1 maxlen=$2 bin=build-fuzz/bin/${1}_fuzz
  local work=build-fuzz/corpus/$target seeds=fuzz/corpus/$target
  mkdir -p "$work"
  if [ "$target" = tflite ]; then
    local f
    for f in "${seeds_tflite[@]}"; do [ -f "$f" ] && cp -u "$f" "$work/"; done
  fi
  echo "== $target: replaying $(ls "$seeds" | wc -l) seed inputs"
  "$bin" -runs=0 -max_len="$maxlen" "$seeds" 2>build-fuzz/$target-replay.log ||
    { tail -n 60 build-fuzz/$target-replay.log; return 1; }
  [ "$secs" -gt 0 ] || return 0
  echo "== $target: fuzzing for $secs s"
  "$bin" "$work" "$seeds" -max_total_time="$secs" -max_len="$maxlen" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix=build-fuzz/artifacts/$target- -print_final_stats=1 2>build-fuzz/$target.log ||
    { tail -n 80 build-fuzz/$target.log; return 1; }
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added)" build-fuzz/$target.log | tr '\n' ' '
  echo
}

run plugmain 4096
run tflite 300000
run image 65536
run clip 32768
run analysis 4096
