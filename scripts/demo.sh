#!/usr/bin/env bash
# Sets up what building needs, builds the two programs, and runs the pipeline on the bundled
# sample: a synthetic shaded-relief GeoTIFF (640 x 400, 3 x 8-bit, WGS 84, tiled, LZW) made by
# samples/make_sample, converted into build-demo/demo/out/sample.hdf. The demo builds in a
# directory of its own, without the tests, so that build/ stays the tree with the tests that
# `cmake --preset default`, ctest and scripts/gdal_differential.sh use.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target rastdump gridload make_sample

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/in" "$demo/work" "$demo/out"
"$build/samples/make_sample" "$demo/in/sample.tif"
PATH="$PWD/$build/rastdump:$PWD/$build/gridload:$PATH"
cd "$demo"

echo
echo "== in $demo: rastdump --convert-to-BSQ in/sample.tif work/sample.raw && gridload work/sample.raw out/sample.hdf"
rastdump --convert-to-BSQ in/sample.tif work/sample.raw && gridload work/sample.raw out/sample.hdf
echo "raw raster: $(stat -c %s work/sample.raw) bytes; its sidecar work/sample.raw.met begins:"
sed -n '1,15p' work/sample.raw.met | sed 's/^/    /'

echo
echo "== ncdump-hdf -h out/sample.hdf: the field and the grid's structure (corners in packed degrees)"
ncdump-hdf -h out/sample.hdf | sed -E 's/^[[:space:]]*"(\\t)*//; s/\\n",?$//; s/\\"/"/g; s/^[[:space:]]+//' \
  | grep -E '^(byte|GridName|XDim=|YDim=|UpperLeft|LowerRight|Projection|SphereCode|GridOrigin|PixelReg)' \
  | sed 's/^/    /'

subdataset='HDF4_EOS:EOS_GRID:"out/sample.hdf":sample:sample'
echo
echo "== gdalinfo '$subdataset'"
gdalinfo "$subdataset" | grep -E '^(Size is|GEOGCRS|Origin|Pixel Size|Band )' | sed 's/^/    /'
echo "(pixel size: 0.0025 x 639/640 and 0.0025 x 399/400, as the corners are pixel positions;"
echo " Clarke 1866: GDAL ignores the sphere code of geographic grids, the grid stores WGS 84)"
