#!/usr/bin/env bash
# The test command, in two tiers. Exits non-zero on any failure.
#
#   bash scripts/test.sh           everything, as CI runs it (.ci/run, a fresh Debian 12 machine)
#   bash scripts/test.sh --quick   while changing the code: installs nothing, builds the normal
#                                  tree (build/) and runs the tests labelled quick
#
# Everything: sets up the packages, then builds and runs every test in the normal build (the
# slow tier, rasters of gigabytes, in it only); builds,
# installs and removes the Debian package (scripts/test_deb.sh); builds the fully static link
# mode and runs its quick tier and the package test (the slow tiers judge the same code the
# normal build runs them on: what linking statically can change, the libraries' behaviour at
# run time and the package, the quick tier and the package test see); builds and runs every test with
# AddressSanitizer and UndefinedBehaviorSanitizer; replays the fuzz seed corpora and kept
# regression inputs through the fuzz targets (clang, libFuzzer); and runs the benchmark once at
# a tiny size on the normal build, so that it keeps working. Each build is a preset of
# CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
# Each stage's heading carries the seconds the command has run so far, so that a log shows
# where the time goes.
stage() { echo "== $* ($SECONDS s so far) =="; }

build_preset() {
  cmake --preset "$1" -DWARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# A test without a tier label would be left out of the quick tier without anyone noticing.
check_labels() {
  local unlabelled
  unlabelled=$(ctest --test-dir "$1" -N -LE . | sed -n 's/^ *Test *#[0-9]*: //p')
  if [[ -n $unlabelled ]]; then
    echo "tests without a tier label (see tests/CMakeLists.txt):"$'\n'"$unlabelled" >&2
    exit 1
  fi
}

if [[ $quick -eq 1 ]]; then
  stage "normal build, quick tier"
  build_preset default
  check_labels build
  ctest --preset quick -j "$jobs"
  stage "quick tests passed (bash scripts/test.sh runs every tier and build)"
  exit 0
fi

bash scripts/setup.sh test

stage "normal build"
build_preset default
check_labels build
ctest --preset default -j "$jobs"
stage "slow tier (rasters of gigabytes), normal build only"
ctest --preset slow
stage "Debian package"
bash scripts/test_deb.sh build
stage "static build (LINK_STATIC_DEPS): quick tier and package test"
build_preset static
ctest --preset static -L '^quick$' -j "$jobs"
bash scripts/test_deb.sh build-static
stage "sanitizer build (ASan + UBSan)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
build_preset sanitizers
ctest --preset sanitizers -j "$jobs"
stage "fuzz replay (libFuzzer, ASan + UBSan)"
build_preset fuzz
ctest --preset fuzz -j "$jobs"
stage "benchmark at a tiny size on the normal build (checks that it still runs; its figures are not judged)"
bench_log=$(mktemp)
if ! env -u ASAN_OPTIONS -u UBSAN_OPTIONS bash bench/run.sh --tiny --build build >"$bench_log" 2>&1; then
  cat "$bench_log"
  echo "benchmark failed" >&2
  exit 1
fi
tail -n 1 "$bench_log"
rm -f "$bench_log"
stage "all tests passed"
