#!/usr/bin/env bash
# Compares rastdump with GDAL over a corpus of TIFFs (default: the corpus grown by
# fuzz/run.sh in build-fuzz/corpus/rastdump): every input both accept must give the same
# raster. Inputs that differ are copied to fuzz/regressions/rastdump/, so that the fuzz replay
# keeps them, and the script exits 1.
#   bash scripts/gdal_differential.sh [corpus dir or file]...
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=("$@")
[[ ${#corpus[@]} -gt 0 ]] || corpus=(build-fuzz/corpus/rastdump)
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target rastdump gdal_differential >/dev/null

log=$(mktemp)
status=0
build/tests/differential/gdal_differential build/rastdump/rastdump "${corpus[@]}" 2>/dev/null | tee "$log" || status=$?
mkdir -p fuzz/regressions/rastdump
sed -n 's/^DIFFERS \(.*\): .*/\1/p' "$log" | while read -r input; do
  kept="fuzz/regressions/rastdump/gdal-differs-$(sha1sum "$input" | cut -c1-12)"
  cp "$input" "$kept"
  echo "kept $input as $kept"
done
rm -f "$log"
exit "$status"
