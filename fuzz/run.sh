#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and fuzzes each for a given time,
# one target after the other on one core at the lowest priority. Prints per target the
# executions, the corpus size, what was found, and a table row for docs/reliability.md.
#
#   bash fuzz/run.sh [seconds per target] [target...]     (default: 600 s; rastdump met gridload)
#
# The growing corpus is kept in build-fuzz/corpus/<target> and reused by the next run;
# inputs that crash, leak or time out land in build-fuzz/artifacts/<target>/. Keep a
# fixed crash input as fuzz/regressions/<target>/<name>: CI replays those.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(rastdump met gridload)

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DENABLE_FUZZING=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 19 cmake --build "$build" -j 1 >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# HDF4 loses memory of its own on its error paths; the tests use the same suppressions.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/suppressions/lsan.supp}

rows=()
status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  log=$build/fuzz-$t.log
  mkdir -p "$corpus" "$artifacts"
  before=$(ls "$artifacts" | sort)
  echo "== fuzz_$t for $seconds s (log: $log)"
  start=$(date +%s)
  set +e
  # -timeout: an input that takes this long is reported as a hang.
  # libFuzzer gives up on a directory that does not exist; not every target has kept inputs.
  dirs=("$corpus" "$build/fuzz-seeds/$t")
  [[ -d fuzz/regressions/$t ]] && dirs+=("fuzz/regressions/$t")
  nice -n 19 "$build/fuzz/fuzz_$t" "${dirs[@]}" \
    -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1
  rc=$?
  set -e
  ran=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  new=$(comm -13 <(echo "$before") <(ls "$artifacts" | sort))
  # slow-unit-* are inputs that took over 10 s once (often a busy machine), not faults.
  found=$(echo "$new" | grep -v '^slow-unit-' | grep . | sed "s|^|$artifacts/|" || true)
  slow=$(echo "$new" | grep -c '^slow-unit-' || true)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -1)
  echo "   ran:         $ran s (exit status $rc)"
  echo "   executions:  ${execs:-?} (${rate:-?}/s)"
  echo "   coverage:    ${cov:-?} edges of our code"
  echo "   corpus:      $files files, $bytes bytes in $corpus"
  echo "   slowest:     ${slowest:-?} s for one input ($slow new slow-unit files)"
  if [[ $rc -eq 0 && -z "$found" ]]; then
    echo "   found:       nothing"
    outcome="none"
  else
    status=1
    echo "   found:       (see $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|invariant broken|.*runtime error)' "$log" | head -5 | sed 's/^/     /'
    for f in $found; do echo "     input: $f"; done
    outcome="$(grep -m1 -E '^SUMMARY|invariant broken' "$log" | cut -c1-80 || echo "exit $rc")"
  fi
  rows+=("| fuzz_$t | $(date -u +%Y-%m-%d) | $ran s | ${execs:-?} | ${rate:-?}/s | $files files, $bytes bytes | ${cov:-?} | $outcome |")
done

echo
echo "Rows for docs/reliability.md (target | date | time | executions | rate | corpus | coverage | found):"
printf '%s\n' "${rows[@]}"
exit $status
