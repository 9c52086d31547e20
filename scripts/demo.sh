#!/usr/bin/env bash
# Sets everything up, builds, and runs the pipeline on the bundled sample: a synthetic
# shaded-relief GeoTIFF (640 x 400, 3 x 8-bit, WGS 84, tiled, LZW) made by samples/make_sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target rastdump gridload make_sample

out=build/demo
rm -rf "$out"
mkdir -p "$out"
build/samples/make_sample "$out/sample.tif"

echo
echo "== rastdump --convert-to-BSQ $out/sample.tif $out/sample.raw"
build/rastdump/rastdump --convert-to-BSQ "$out/sample.tif" "$out/sample.raw"
echo "raw raster: $(stat -c %s "$out/sample.raw") bytes; sidecar $out/sample.raw.met:"
sed -n '1,15p' "$out/sample.raw.met" | sed 's/^/    /'

echo
echo "== gridload $out/sample.raw $out/sample.hdf"
build/gridload/gridload "$out/sample.raw" "$out/sample.hdf"

grid=$(sed -n 's/^gridName=//p' "$out/sample.raw.met")
subdataset="HDF4_EOS:EOS_GRID:\"$out/sample.hdf\":$grid:$grid"
echo
echo "== what came out: $out/sample.hdf ($(stat -c %s "$out/sample.hdf") bytes)"
echo "grid structure as stored in the file (corners in packed degrees DDDMMMSSS.SS):"
strings "$out/sample.hdf" | sed -n '/GROUP=GRID_1/,/END_GROUP=GRID_1/p' \
  | grep -E 'GridName|XDim=|YDim=|Mtrs|Projection|SphereCode|GridOrigin|PixelRegistration|DataFieldName|DataType|DimList' \
  | sed 's/^[[:space:]]*/    /'
echo "read back by GDAL (gdalinfo of $subdataset):"
if command -v gdalinfo >/dev/null; then
  gdalinfo "$subdataset" | grep -E '^(Size is|Origin|Pixel Size|Upper Left|Lower Right|Band )' \
    | sed 's/^ */    /'
else
  echo "    (gdalinfo not installed)"
fi
