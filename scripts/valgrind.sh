#!/usr/bin/env bash
# Runs the unit and end-to-end tests once under valgrind's memcheck (not part of CI: it
# takes a while). The test binaries and the programs they start (rastdump, gridload) are
# checked; shells and the independent readers (GDAL, hdp) run natively. Prints each
# process's findings and exits non-zero when valgrind found any.
#
#   bash scripts/valgrind.sh [gtest filter]      (default: all but the usage-text tests)
set -euo pipefail
cd "$(dirname "$0")/.."

# Under valgrind a program's argv[0] is its full path, which the two usage-text tests
# compare against; they are left out by default.
filter=${1:-*-RastdumpCli.ArgumentsOutputAndExitStatus:GridloadCli.UsageLineForAnyOtherArgumentCount}
build=build-valgrind
logs=$build/valgrind-logs
bash scripts/setup.sh test >/dev/null
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
# The suppressions match HDF4's and HDF-EOS2's own findings by their shared library files
# (libdfalt.so, libhdfeos.so); linked from the static archives (the default EMBED_HDF, or
# LINK_STATIC_DEPS) that code would sit inside gridload and match nothing, so this build loads
# both shared (the table in cmake/Dependencies.cmake).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DLINK_STATIC_DEPS=OFF -DEMBED_HDF=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -rf "$logs"
mkdir -p "$logs"

vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite --show-leak-kinds=definite
    --suppressions=tests/suppressions/valgrind.supp
    --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*,/usr/sbin/*'
    --log-file="$PWD/$logs/%q{VG_BINARY}-%p.log")

status=0
run() {
  local name=$1; shift
  echo "== $name"
  if ! VG_BINARY=$name "${vg[@]}" "$@" --gtest_filter="$filter" --gtest_brief=1; then
    status=1
  fi
}
run common_tests "$build/tests/common/common_tests"
TEST_LOCALE=de_DE.UTF-8 run common_tests-locale "$build/tests/common/common_tests"
run rastdump_tests "$build/tests/rastdump/rastdump_tests"
run rastdump_gdal_tests "$build/tests/rastdump/rastdump_gdal_tests"
run gridload_tests "$build/tests/gridload/gridload_tests"
run gridload_gdal_tests "$build/tests/gridload/gridload_gdal_tests"
run fault_tests "$build/tests/fault/fault_tests"

echo
echo "== valgrind findings"
# Memory errors count everywhere. Leaks count only for processes that ended on their own:
# one ended by a signal (the fault tests send them) leaves its buffers behind by design.
errors='^==[0-9]+== (Invalid|Conditional|Syscall param|Use of uninit|Mismatched|Source and destination overlap)'
processes=$(ls "$logs" | wc -l)
found=0
for f in "$logs"/*.log; do
  if grep -q 'Process terminating with default action' "$f"; then
    pattern=$errors
  else
    pattern="$errors|^==[0-9]+== [0-9,]+ bytes in [0-9,]+ blocks are definitely lost"
  fi
  if grep -qE "$pattern" "$f"; then
    found=$((found + 1))
    echo "--- $f"
    grep -m1 -E '^==[0-9]+== Command:' "$f"
    grep -A3 -E "$pattern" "$f" | head -24
  fi
done
echo "$processes processes checked, $found with errors"
[[ $found -eq 0 && $status -eq 0 ]]
