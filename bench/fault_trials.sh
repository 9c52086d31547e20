#!/usr/bin/env bash
# Random faults, counted, against this tree and an earlier revision: the figures of the fault
# table in docs/reliability.md ("Nothing lost, nothing hung"). Not part of the test suite.
#
#   [TRIALS=N] bash bench/fault_trials.sh [REV] [renames|pipe|concurrent|fullness]...
#
#   renames     N (100) SIGKILLs at a random moment of a rastdump that replaces an earlier pair
#               (LZW, 4000 x 3000 x 3): how often the earlier pair is neither in place nor
#               recoverable (its raw file kept under a temporary name), and how long the rename
#               over the earlier raw file takes (strace -T, one run).
#   pipe        N (140) conversions through a named pipe, started in a random order, one of the
#               two programs ended by SIGKILL, SIGTERM or SIGINT at a random moment: how many
#               leave a program running after 75 s (hung: longer than the 60 s a program waits
#               for a partner that has not shown), a grid other than the two-step one, or a
#               file beside the pipe.
#   concurrent  20 rounds of 8 gridloads of one output at once: how many runs fail, and
#               whether a temporary is left.
#   fullness    a small conversion (rastdump and gridload of 100 x 100 x 3) in an empty directory
#               and in one of 100,000 files, against cat of the same bytes: median of 21
#               hyperfine runs after 3 warm-up runs, `sync` before each, and the processor
#               time they took (user + system, mean), which other work on the machine disturbs
#               less.
#
# REV defaults to c1900f0, the tree before this work. Builds both in build-bench/faults.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-c1900f0}
shift || true
tasks=("$@")
[[ ${#tasks[@]} -gt 0 ]] || tasks=(renames pipe concurrent fullness)
work="$(pwd)/build-bench/faults"
mkdir -p "$work"
build() {   # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j "$(nproc)" --target rastdump gridload bench_make_input >/dev/null
}
echo "faults: building this tree and $rev"
build . "$work/this"
rm -rf "$work/rev-src" && mkdir -p "$work/rev-src" && git archive "$rev" | tar -x -C "$work/rev-src"
build "$work/rev-src" "$work/rev"
cd "$work"
[[ -s a.tif ]] || this/bench/bench_make_input 4000 3000 3 u8 contig lzw strips a.tif
[[ -s b.tif ]] || this/bench/bench_make_input 4000 3001 3 u8 contig lzw strips b.tif
[[ -s small.tif ]] || this/bench/bench_make_input 100 100 3 u8 contig none strips small.tif
echo "faults: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# A random delay of 0 to $1 milliseconds, as sleep takes it.
pause() { printf '0.%03d' $((RANDOM % ($1 + 1))); }
millis() { date +%s%3N; }

renames() {   # tree
  local tree=$1 n=${TRIALS:-100} i kept=0 new=0 recoverable=0 lost=0 t0 took
  local d=renames-$tree
  rm -rf "$d" && mkdir -p "$d"
  "$tree/rastdump/rastdump" a.tif "$d/a.raw"
  "$tree/rastdump/rastdump" b.tif "$d/b.raw"
  t0=$(millis); "$tree/rastdump/rastdump" b.tif "$d/t.raw"; took=$(( $(millis) - t0 ))
  for ((i = 0; i < n; i++)); do
    rm -rf "$d"/out.raw "$d"/out.raw.met "$d"/.out.raw.*
    cp "$d/a.raw" "$d/out.raw"; cp "$d/a.raw.met" "$d/out.raw.met"
    "$tree/rastdump/rastdump" b.tif "$d/out.raw" 2>/dev/null &
    local pid=$!
    sleep "$(pause $((took * 12 / 10)))"
    kill -9 $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    if cmp -s "$d/out.raw" "$d/a.raw" && cmp -s "$d/out.raw.met" "$d/a.raw.met"; then
      kept=$((kept + 1))
    elif cmp -s "$d/out.raw" "$d/b.raw" && cmp -s "$d/out.raw.met" "$d/b.raw.met"; then
      new=$((new + 1))
    elif (for f in "$d"/.out.raw.tmp-*/out.raw; do [[ -e $f ]] && cmp -s "$f" "$d/a.raw" && exit 0; done; exit 1); then
      recoverable=$((recoverable + 1))
    else
      lost=$((lost + 1))
    fi
  done
  echo "| renames ($tree) | $n kills in the first $((took * 12 / 10)) ms of a $took ms run | earlier pair in place $kept, new pair $new, mixed with the earlier raw file kept $recoverable, **earlier pair lost $lost** |"
  rm -rf "$d"/out.raw "$d"/out.raw.met "$d"/.out.raw.*
  cp "$d/a.raw" "$d/out.raw"; cp "$d/a.raw.met" "$d/out.raw.met"
  strace -T -e trace=rename,unlink -o "$d/trace" "$tree/rastdump/rastdump" b.tif "$d/out.raw"
  echo "  rename over the earlier raw file, and removal of its kept name ($tree):"
  grep -E '(rename|unlink)\(.*out\.raw' "$d/trace" | sed 's/^/    /'
}

pipe() {   # tree
  local tree=$1 n=${TRIALS:-140} i hung=0 wrong=0 left=0 grids=0 took t0
  local d=pipe-$tree
  rm -rf "$d" && mkdir -p "$d/two"
  "$tree/rastdump/rastdump" a.tif "$d/two/p.raw" && "$tree/gridload/gridload" "$d/two/p.raw" "$d/two/p.hdf" >/dev/null
  mkdir -p "$d/run" && mkfifo "$d/run/p.raw"
  t0=$(millis)
  "$tree/gridload/gridload" "$d/run/p.raw" "$d/run/p.hdf" >/dev/null & "$tree/rastdump/rastdump" a.tif "$d/run/p.raw"
  wait
  took=$(( $(millis) - t0 ))
  local signals=(KILL TERM INT)
  for ((i = 0; i < n; i++)); do
    rm -rf "$d/run" && mkdir -p "$d/run" && mkfifo "$d/run/p.raw"
    local rd gl victim
    if ((RANDOM % 2)); then
      "$tree/gridload/gridload" "$d/run/p.raw" "$d/run/p.hdf" >/dev/null 2>&1 & gl=$!
      sleep "$(pause 50)"
      "$tree/rastdump/rastdump" a.tif "$d/run/p.raw" 2>/dev/null & rd=$!
    else
      "$tree/rastdump/rastdump" a.tif "$d/run/p.raw" 2>/dev/null & rd=$!
      sleep "$(pause 50)"
      "$tree/gridload/gridload" "$d/run/p.raw" "$d/run/p.hdf" >/dev/null 2>&1 & gl=$!
    fi
    victim=$(( RANDOM % 2 ? rd : gl ))
    local sig=${signals[RANDOM % 3]}
    sleep "$(pause $((took * 12 / 10)))"
    kill -"$sig" $victim 2>/dev/null || true
    local waited=0
    while { kill -0 $rd 2>/dev/null || kill -0 $gl 2>/dev/null; } && ((waited < 750)); do
      sleep 0.1; waited=$((waited + 1))
    done
    if kill -0 $rd 2>/dev/null || kill -0 $gl 2>/dev/null; then
      hung=$((hung + 1))
      kill -9 $rd $gl 2>/dev/null || true
    fi
    local rdStatus=0
    wait $rd 2>/dev/null || rdStatus=$?
    wait $gl 2>/dev/null || true
    local made=0
    if [[ -e $d/run/p.hdf ]]; then
      made=1
      if cmp -s "$d/run/p.hdf" "$d/two/p.hdf"; then grids=$((grids + 1)); else wrong=$((wrong + 1)); fi
      rm -f "$d/run/p.hdf"
    fi
    # SIGKILL leaves what it leaves (the next run removes it); a rastdump that succeeded leaves
    # its confirmed sidecar beside the pipe, as it should (gridload may still fail after it).
    if [[ $sig != KILL ]] && { ls -A "$d/run" | grep -q '^\.' ||
         { [[ -e $d/run/p.raw.met ]] && { [[ $rdStatus != 0 ]] || grep -q '^xxh3=pending$' "$d/run/p.raw.met"; }; }; }; then
      left=$((left + 1))
    fi
  done
  echo "| pipe ($tree) | $n conversions of a $took ms run, a kill in its first $((took * 12 / 10)) ms | **hung $hung**, grids made $grids, wrong grids $wrong, runs ended by a catchable signal that left a file beside the pipe $left |"
}

concurrent() {   # tree
  local tree=$1 rounds=20 r j failed=0 leftover=0
  local d=concurrent-$tree
  rm -rf "$d" && mkdir -p "$d/out"
  "$tree/rastdump/rastdump" small.tif "$d/in.raw"
  for ((r = 0; r < rounds; r++)); do
    local pids=()
    for ((j = 0; j < 8; j++)); do
      "$tree/gridload/gridload" "$d/in.raw" "$d/out/o.hdf" >/dev/null 2>&1 & pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
    [[ $(ls -A "$d/out") == o.hdf ]] || leftover=$((leftover + 1))
  done
  echo "| concurrent ($tree) | $rounds rounds of 8 gridloads of one output | **failed runs $failed**, rounds that left a temporary $leftover |"
}

fullness() {
  local d=fullness
  if [[ ! -e $d/full/f99999 ]]; then
    rm -rf "$d" && mkdir -p "$d/full" "$d/empty"
    (cd "$d/full" && seq -f 'f%05g' 0 99999 | xargs touch)
  fi
  this/rastdump/rastdump small.tif "$d/in.raw"
  hf() {   # label output command...
    local label=$1 sink=$2 id; shift 2
    id=$(printf '%s' "$label" | tr -c 'A-Za-z0-9' '_')
    hyperfine -N --style none --warmup 3 --runs 21 --output "$sink" --export-json "$d/$id.json" \
      --prepare "sh -c 'rm -rf $d/full/o* $d/full/.o* $d/empty/o* $d/empty/.o*; sync'" -- "$(printf '%q ' "$@")" \
      >"$d/$id.log" 2>&1 || { cat "$d/$id.log" >&2; return 1; }
    printf '| `%s` | %.2f ms | %.2f ms |\n' "$label" "$(jq -r '.results[0].median * 1000' "$d/$id.json")" \
      "$(jq -r '(.results[0].user + .results[0].system) * 1000' "$d/$id.json")"
  }
  echo "| command (directory: empty / 100,000 files) | median | user + system (mean) |"
  echo "| --- | --- | --- |"
  for where in empty full; do
    hf "cat small.tif > $where/o" "$d/$where/o" cat small.tif
    for tree in rev this; do
      hf "rastdump small.tif $where/o ($tree)" null "$tree/rastdump/rastdump" small.tif "$d/$where/o"
      hf "gridload in.raw $where/o.hdf ($tree)" null "$tree/gridload/gridload" "$d/in.raw" "$d/$where/o.hdf"
    done
  done
}

for task in "${tasks[@]}"; do
  case $task in
    fullness) fullness ;;
    # The shell's own lines about the runs it saw killed go to a log of their own.
    renames|pipe|concurrent) $task rev 2>>"$work/trials.err"; $task this 2>>"$work/trials.err" ;;
    *) echo "unknown task $task" >&2; exit 2 ;;
  esac
done
echo "faults: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
