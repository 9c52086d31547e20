#!/usr/bin/env bash
# Times gridload's field layouts (one run, DEFLATE-compressed tiles at levels 1 and 6, a split
# set) against cat and gzip -1 / -6 of the same raw file, in one run, on a DEM, an RGB image and
# a class raster made by bench/make_input.cpp; prints a Markdown table of sizes, times and peak
# memory. Not part of the test suite.
#
#   bash bench/layouts.sh [--build DIR] [--size N] [--runs N]
#
# --build DIR  the configured build tree whose programs are timed (default build)
# --size N     the rasters are N x N pixels (default 4000)
# --runs N     timed runs of each command, the median reported (default 3); sync before each
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build size=4000 runs=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift ;;
    --size) size=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: bash bench/layouts.sh [--build DIR] [--size N] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
bin="$root/$build"
for p in "$bin/rastdump/rastdump" "$bin/gridload/gridload" "$bin/bench/bench_make_input"; do
  [[ -x $p ]] || { echo "bench: $p is not built (cmake --build $build)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/layouts.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The inputs: terrain-like 16-bit heights, three 8-bit bands, and the heights cut into 9 classes.
"$bin/bench/bench_make_input" "$size" "$size" 1 i16 contig none strips dem.tif
"$bin/bench/bench_make_input" "$size" "$size" 3 u8 contig none strips rgb.tif
read -r lo hi < <(gdalinfo -mm dem.tif | sed -n 's/.*Computed Min\/Max=\([-0-9.]*\),\([-0-9.]*\).*/\1 \2/p')
gdal_translate -q -ot Byte -scale "$lo" "$hi" 1 9 dem.tif class.tif
for r in dem rgb class; do "$bin/rastdump/rastdump" "$r.tif" "$r.raw" >/dev/null; done

# The median of `runs` timed runs of a command (seconds), sync before each; its peak memory
# (KiB) from the last.
measure() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    sync
    start=$(date +%s.%N)
    /usr/bin/time -o mem.txt -f "%M" bash -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") $(tail -n 1 mem.txt)"
}
size_of() { du -sb "$1" | cut -f1; }

echo "| raster | command | size (MB) | size / raw | time (s) | time / cat | peak memory (MiB) |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
G="$bin/gridload/gridload"
split=$((size / 2))
for r in dem rgb class; do
  raw=$(size_of "$r.raw")
  base=""
  while IFS='|' read -r label cmd out; do
    rm -rf "$out"
    read -r secs kib < <(measure "$cmd")
    [[ -z $base ]] && base=$secs
    bytes=$(size_of "$out")
    printf '| %s | `%s` | %.1f | %.3f | %.2f | %.2f | %.1f |\n' "$r" "$label" "$(echo "$bytes / 1000000" | bc -l)" \
      "$(echo "$bytes / $raw" | bc -l)" "$secs" "$(echo "$secs / $base" | bc -l)" "$(echo "$kib / 1024" | bc -l)"
  done <<LIST
cat raw > copy|cat $r.raw > copy.raw|copy.raw
gzip -1|gzip -1 -c $r.raw > raw.gz|raw.gz
gzip -6|gzip -6 -c $r.raw > raw.gz|raw.gz
gridload|$G $r.raw out.hdf|out.hdf
gridload --deflate|$G --deflate $r.raw out.hdf|out.hdf
gridload --deflate=6|$G --deflate=6 $r.raw out.hdf|out.hdf
gridload --split=${split}x${split}|$G --split=${split}x${split} $r.raw set.hdf|set.hdf
gridload --deflate --split=${split}x${split}|$G --deflate --split=${split}x${split} $r.raw set.hdf|set.hdf
LIST
done
