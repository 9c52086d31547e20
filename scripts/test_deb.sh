#!/usr/bin/env bash
# The Debian package as an administrator meets it: built with cpack from a build directory,
# checked for what dpkg-shlibdeps cannot see, installed with apt-get, the installed programs run
# on the bundled sample and the grid read back with GDAL (also through gridinfo's VRT) and
# ncdump-hdf, the manual pages found,
# and the package removed again. Needs root (or sudo), as installing any package does.
#
#   bash scripts/test_deb.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
fail() { echo "deb test: FAILED: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
on() { [[ $(cache "$1") =~ ^(ON|TRUE|1|YES)$ ]]; }

if dpkg-query -W -f='${Status}' geogrid 2>/dev/null | grep -q ' installed$'; then
  fail "a geogrid package is installed on this machine already; remove it first (apt-get purge geogrid)"
fi

work=$(mktemp -d)
chmod 755 "$work"   # apt's download user reads the package from here
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq geogrid >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "deb test: building the package in $build"
rm -f "$build"/geogrid_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/geogrid_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack wrote no package"
cp "${debs[0]}" "$work/"
deb="$work/$(basename "${debs[0]}")"

# Debian's own checks: no error (warnings are reported, and informational tags left out).
if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>/dev/null || true)
  [[ -z $report ]] || echo "$report"
  ! grep -q '^E:' <<<"$report" || fail "lintian reports errors"
else
  fail "lintian not found (Debian package lintian)"
fi

# The fields: what the programs load shared must be a dependency, what they embed must be named.
fields=$(dpkg-deb -f "$deb")
expect_field() {   # field, pattern, why
  grep -qE "^$1: .*$2" <<<"$fields" || fail "$1 lacks $2 ($3):"$'\n'"$fields"
}
not_depends() {   # library, why
  ! grep -qE "^Depends: (.*[ ,])?$1[ ,(]|^Depends: (.*[ ,])?$1\$" <<<"$fields" ||
    fail "Depends names $1, which $2:"$'\n'"$fields"
}
if on LINK_STATIC_DEPS; then
  expect_field Static-Built-Using "tiff \(= " "libtiff is embedded"
  expect_field Static-Built-Using "xxhash \(= " "xxHash is embedded"
  for lib in libtiff6 libxxhash0; do
    not_depends $lib "the static build embeds"
  done
else
  expect_field Depends "libtiff6" "libtiff is loaded shared"
  expect_field Depends "libxxhash0" "xxHash is loaded shared"
fi
if on LINK_STATIC_DEPS || on EMBED_HDF; then
  expect_field Static-Built-Using "libhdf4 \(= " "HDF4 is embedded"
  expect_field Static-Built-Using "hdf-eos4 \(= " "HDF-EOS2 is embedded"
  expect_field Static-Built-Using "libtirpc \(= " "XDR is embedded"
  for lib in libhdf4-0-alt libhdfeos0 libgctp libtirpc3; do
    not_depends $lib "gridload embeds"
  done
else
  expect_field Depends "libhdf4-0-alt" "HDF4 is loaded shared"
  expect_field Depends "libhdfeos0" "HDF-EOS2 is loaded shared"
fi
# gridload embeds the C++ runtime (none of its shared libraries brings it).
expect_field Static-Built-Using "gcc-[0-9]+ \(= " "gridload embeds the C++ runtime"
# gridinfo opens libproj when it needs it, as rastdump does with LAZY_PROJ.
expect_field Depends "libproj[0-9]+ " "libproj is opened at run time, unseen by dpkg-shlibdeps"
if on LAZY_PROJ; then
  expect_field Static-Built-Using "libgeotiff \(= " "libgeotiff is embedded"
fi
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in usr/bin/rastdump usr/bin/gridload usr/bin/gridinfo usr/share/man/man1/rastdump.1.gz \
         usr/share/man/man1/gridload.1.gz usr/share/man/man1/gridinfo.1.gz \
         usr/share/doc/geogrid/README.md usr/share/doc/geogrid/batch/Makefile usr/share/doc/geogrid/copyright \
         usr/share/doc/geogrid/changelog.gz; do
  grep -qx "./$f" <<<"$contents" || fail "the package lacks /$f"
done

echo "deb test: installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
installed=1
for p in rastdump gridload gridinfo; do
  [[ $(dpkg-query -S "/usr/bin/$p" 2>/dev/null) == "geogrid: /usr/bin/$p" ]] || fail "/usr/bin/$p is not the package's"
done
version=$(/usr/bin/rastdump --version) || fail "rastdump --version failed"
grep -q '^rastdump (geogrid) ' <<<"$version" || fail "rastdump --version: $version"
if on LINK_STATIC_DEPS; then
  grep -q '^libtiff .*(static' <<<"$version" || fail "rastdump does not run with its own libtiff: $version"
else
  grep -q '^libtiff .*(shared: ' <<<"$version" || fail "rastdump does not run with the shared libtiff: $version"
fi

echo "deb test: converting the sample with the installed programs"
mkdir -p "$work/in" "$work/work" "$work/out"
"$build/samples/make_sample" "$work/in/sample.tif"
(cd "$work" && /usr/bin/rastdump --convert-to-BSQ in/sample.tif work/sample.raw) || fail "rastdump refused the sample"
loaded=$(cd "$work" && /usr/bin/gridload work/sample.raw out/sample.hdf) || fail "gridload: $loaded"
[[ $loaded == "buffer size : 768000" ]] || fail "gridload printed: $loaded"
subdataset="HDF4_EOS:EOS_GRID:\"$work/out/sample.hdf\":sample:sample"
gdalinfo "$subdataset" | grep -q '^Size is 640, 400$' || fail "GDAL does not read a 640 x 400 grid"
gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$subdataset" "$work/grid.img"
gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$work/in/sample.tif" "$work/tiff.img"
cmp -s "$work/grid.img" "$work/tiff.img" || fail "GDAL reads other pixels from the grid than from the GeoTIFF"
ncdump-hdf -h "$work/out/sample.hdf" | grep -q 'sample(Band:sample, YDim:sample, XDim:sample)' ||
  fail "ncdump-hdf -h does not show the field"
# Through the VRT gridinfo writes, GDAL reads the GeoTIFF's own geotransform as well.
/usr/bin/gridinfo --vrt "$work/out/sample.vrt" "$work/out/sample.hdf" >/dev/null || fail "gridinfo refused the grid"
geotransform() { gdalinfo -json "$1" | tr -d ' \n' | grep -o '"geoTransform":\[[^]]*\]' | sed 's/.*\[//; s/\]//'; }
# The same to a millionth of a pixel (the grid keeps geographic corners to a millionth of a second).
awk -F, -v a="$(geotransform "$work/out/sample.vrt")" -v b="$(geotransform "$work/in/sample.tif")" 'BEGIN {
  n = split(a, x, ","); split(b, y, ",")
  if (n != 6) exit 1
  for (i = 1; i <= 6; i++) { d = x[i] - y[i]; if (d < 0) d = -d; if (d > 1e-6 * (y[2] < 0 ? -y[2] : y[2])) exit 1 }
}' || fail "GDAL reads another geotransform through the VRT than from the GeoTIFF"
gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$work/out/sample.vrt" "$work/vrt.img"
cmp -s "$work/vrt.img" "$work/tiff.img" || fail "GDAL reads other pixels through the VRT than from the GeoTIFF"

# Minimal images may keep dpkg from installing manual pages (path-exclude in /etc/dpkg); then the
# pages are checked in the package only, above.
if [[ -f /usr/share/man/man1/rastdump.1.gz ]]; then
  for p in rastdump gridload gridinfo; do
    [[ $(man -w "$p") == "/usr/share/man/man1/$p.1.gz" ]] || fail "man -w $p finds $(man -w "$p" 2>&1)"
  done
  echo "deb test: man -w finds the three manual pages"
elif grep -rhsE '^path-exclude[= ]+/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/ >/dev/null; then
  echo "deb test: dpkg excludes /usr/share/man on this machine (path-exclude); the pages were checked in the package"
else
  fail "the manual pages were not installed"
fi

echo "deb test: removing the package"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq geogrid >/dev/null
installed=0
[[ ! -e /usr/bin/rastdump && ! -e /usr/bin/gridload && ! -e /usr/bin/gridinfo ]] ||
  fail "the programs are still installed after removal"
echo "deb test: passed"
