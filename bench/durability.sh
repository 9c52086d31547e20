#!/usr/bin/env bash
# What --fsync and the sidecar's checksum cost on the 300 MB raster of the benchmark (rgb,
# 10000 x 10000 x 3, uncompressed strips), against cat of the same bytes with and without a
# sync of its output, and against the programs of an earlier revision (default main, which has
# neither). Median of 7 (or $RUNS) hyperfine runs after 2 warm-up runs, outputs removed and
# `sync` before each run, as bench/run.sh measures. Not part of the test suite.
#
#   [RUNS=N] bash bench/durability.sh [REV]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-main}
work="$(pwd)/build-bench/durability"
mkdir -p "$work/out"
build() {   # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j "$(nproc)" --target rastdump gridload bench_make_input >/dev/null
}
echo "durability: building this tree and $rev"
build . "$work/this"
rm -rf "$work/rev-src" && mkdir -p "$work/rev-src" && git archive "$rev" | tar -x -C "$work/rev-src"
build "$work/rev-src" "$work/rev"
cd "$work"
[[ -s rgb.tif ]] || this/bench/bench_make_input 10000 10000 3 u8 contig none strips rgb.tif
[[ -s in.raw ]] || this/rastdump/rastdump --convert-to-BSQ rgb.tif in.raw
hf() {   # label output command...
  local label=$1 sink=$2 id; shift 2
  id=$(printf '%s' "$label" | tr -c 'A-Za-z0-9' '_')
  hyperfine -N --style none --warmup 2 --runs "${RUNS:-7}" --output "$sink" --export-json "out/$id.json" \
    --prepare "sh -c 'rm -rf out/o out/o.met out/.??* ; sync'" -- "$(printf '%q ' "$@")" >"out/$id.log" 2>&1 ||
    { cat "out/$id.log" >&2; return 1; }
  printf '| `%s` | %.1f ms |\n' "$label" "$(jq -r '.results[0].median * 1000' "out/$id.json")"
}
echo "durability: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| command | median |"
echo "| --- | --- |"
hf "cat rgb.tif > out/o" out/o cat rgb.tif
hf "cat rgb.tif > out/o; sync out/o out" null sh -c 'cat rgb.tif > out/o && sync out/o out'
hf "rastdump rgb.tif out/o ($rev)" null rev/rastdump/rastdump rgb.tif out/o
hf "rastdump rgb.tif out/o" null this/rastdump/rastdump rgb.tif out/o
hf "rastdump --fsync rgb.tif out/o" null this/rastdump/rastdump --fsync rgb.tif out/o
hf "rastdump --convert-to-BSQ rgb.tif out/o ($rev)" null rev/rastdump/rastdump --convert-to-BSQ rgb.tif out/o
hf "rastdump --convert-to-BSQ rgb.tif out/o" null this/rastdump/rastdump --convert-to-BSQ rgb.tif out/o
hf "cat in.raw > out/o" out/o cat in.raw
hf "cat in.raw > out/o; sync out/o out" null sh -c 'cat in.raw > out/o && sync out/o out'
hf "gridload in.raw out/o ($rev)" null rev/gridload/gridload in.raw out/o
hf "gridload in.raw out/o" null this/gridload/gridload in.raw out/o
hf "gridload --fsync in.raw out/o" null this/gridload/gridload --fsync in.raw out/o
echo "durability: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
