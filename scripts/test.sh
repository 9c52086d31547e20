#!/usr/bin/env bash
# Sets everything up, then builds and runs all tests twice: in the normal build and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer. After the normal build it builds
# the Debian package, installs it, runs the installed programs and removes it again
# (scripts/test_deb.sh). Then it replays the fuzz seed corpora and kept regression inputs
# through the fuzz targets (clang, libFuzzer), and runs the benchmark once at a tiny size so
# that it keeps working. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
echo "== Debian package =="
bash scripts/test_deb.sh build
echo "== sanitizer build (ASan + UBSan) =="
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_suite build-san -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_TESTING=ON
echo "== fuzz replay (libFuzzer, ASan + UBSan) =="
run_suite build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DENABLE_FUZZING=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
echo "== benchmark at a tiny size (checks that it still runs; its figures are not judged) =="
bench_log=$(mktemp)
if ! env -u ASAN_OPTIONS -u UBSAN_OPTIONS bash bench/run.sh --tiny >"$bench_log" 2>&1; then
  cat "$bench_log"
  echo "benchmark failed" >&2
  exit 1
fi
tail -n 1 "$bench_log"
rm -f "$bench_log"
echo "== all tests passed =="
