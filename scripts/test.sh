#!/usr/bin/env bash
# The test command, in two tiers. Exits non-zero on any failure.
#
#   bash scripts/test.sh           everything, as CI runs it (.ci/run, a fresh Debian 12 machine)
#   bash scripts/test.sh --quick   while changing the code: installs nothing, builds the normal
#                                  tree (build/) and runs the tests labelled quick
#
# Everything, each tier in one build only: sets up the packages; builds the programs of the
# normal tree and its slow tier (rasters of gigabytes, too slow for an instrumented build);
# builds, installs and removes the Debian package (scripts/test_deb.sh); builds the fully
# static link mode without the tests and runs the package test on it (what linking statically
# can change, the libraries as they run and the package, the conversion of the installed
# programs sees); runs the slow tier; builds and runs every other tier with AddressSanitizer
# and UndefinedBehaviorSanitizer, the gdal tier's oracles judging the instrumented programs
# (compiled from the same code by the same compiler); replays the fuzz seed corpora and kept
# regression inputs through the fuzz targets (clang, libFuzzer); and runs the benchmark once at
# a tiny size on the normal build, so that it keeps working. The package tests, the slow tier
# and the benchmark run beside the builds. Each build is a preset of CMakePresets.json.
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

# build_preset PRESET [configure options...] [--target TARGET...]
build_preset() {
  local preset=$1 configure=() targets=()
  shift
  while [[ $# -gt 0 && $1 != --target ]]; do configure+=("$1"); shift; done
  [[ $# -gt 0 ]] && { shift; targets=(--target "$@"); }
  cmake --preset "$preset" -DWARNINGS_AS_ERRORS=ON "${configure[@]+"${configure[@]}"}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]+"${targets[@]}"}"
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

# The normal build makes only what its stages use: the programs, their manual pages and the
# sample's maker for the package test, the slow tier's tests and the benchmark's helpers. Its
# other tiers would judge the same code as the sanitizer build's run does, with less checking.
# Packaging it must not build the rest (cpack installs after building everything unless told
# otherwise).
# The static build compiles the same sources with the same options as the normal one (only its
# links differ): ccache hands it the normal build's objects. Its cache lives in the tree.
export CCACHE_DIR=$PWD/build-ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
stage "normal build: the programs, the slow tier and the benchmark"
build_preset default -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${ccache_launcher[@]}" \
  --target rastdump gridload gridinfo compressed_docs make_sample \
  gridload_slow_tests serving_slow_tests bench_make_input bench_fread_gdwrite
# Stages that keep one core busy at most run beside the ones that build, their output kept
# until they end: started with `in_background NAME COMMAND...`, judged with `finish NAME
# [LINES]`, which shows the last LINES of the output of a stage that passed (all by default)
# and all of one that failed.
declare -A bg_pid bg_log
in_background() {
  local name=$1
  shift
  bg_log[$name]=$(mktemp)
  "$@" >"${bg_log[$name]}" 2>&1 &
  bg_pid[$name]=$!
}
finish() {
  local name=$1 lines=${2:-} status=0
  wait "${bg_pid[$name]}" || status=$?
  stage "$name (ran beside the stages above)"
  if [[ $status -eq 0 && -n $lines ]]; then tail -n "$lines" "${bg_log[$name]}"; else cat "${bg_log[$name]}"; fi
  rm -f "${bg_log[$name]}"
  unset "bg_pid[$name]"
  [[ $status -eq 0 ]] || { echo "$name failed" >&2; exit 1; }
}
trap 'for pid in "${bg_pid[@]}"; do kill -- "$pid" 2>/dev/null || true; done' EXIT

# The package tests and the slow tier keep one core busy at most and run beside the builds.
# The slow tier writes gigabytes: beside it every fsync of the package tools would wait for
# them, so it follows the last package test.
stage "Debian package test: started"
in_background "Debian package test" bash scripts/test_deb.sh build
stage "static build (LINK_STATIC_DEPS), without the tests"
build_preset static -DBUILD_TESTING=OFF "${ccache_launcher[@]}"
finish "Debian package test"
static_package_then_slow() {
  bash scripts/test_deb.sh build-static &&
    echo "== slow tier (rasters of gigabytes), normal build only ==" &&
    ctest --preset slow -j "$jobs"
}
stage "static build's package test, then the slow tier: started"
in_background "static build's package test and slow tier" static_package_then_slow
stage "sanitizer build (ASan + UBSan)"
build_preset sanitizers
check_labels build-san
finish "static build's package test and slow tier"
stage "sanitizer build: every tier but slow"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --preset sanitizers -j "$jobs"
stage "benchmark at a tiny size on the normal build (checks that it still runs; its figures are not judged): started"
in_background "benchmark" env -u ASAN_OPTIONS -u UBSAN_OPTIONS bash bench/run.sh --tiny --build build
stage "fuzz replay (libFuzzer, ASan + UBSan)"
build_preset fuzz
ctest --preset fuzz -j "$jobs"
finish "benchmark" 1
stage "all tests passed"
