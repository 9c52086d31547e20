#!/bin/sh
# Converts every GeoTIFF in in/ of the current directory (*.tif, *.tiff, *.TIF, *.TIFF) into
# out/*.hdf through work/ with GNU xargs, four at a time:
#
#   sh /usr/share/doc/geogrid/batch/xargs.sh
#
# Both programs exit with status 255 on a refusal, and GNU xargs stops reading its input at the
# first command that exits with 255: without the `|| exit 1`, which turns any failure into
# status 1, the files after the first refused one would never be converted. With it, xargs
# converts them all and ends with status 123 when any failed. The list of files goes to
# files.txt first (inputs.sh, beside this file): a folder without GeoTIFFs, or with two that
# would give one grid, fails before anything is converted. Each raw file and its sidecar are
# removed once their grid is in place.
mkdir -p work out
sh "$(dirname "$0")/inputs.sh" > files.txt || exit 1
xargs -a files.txt -d '\n' -n 1 -P 4 sh -c '
  n=$(basename "$1"); n=${n%.*}
  rastdump --convert-to-BSQ "$1" "work/$n.raw" &&
    gridload "work/$n.raw" "out/$n.hdf" && rm "work/$n.raw" "work/$n.raw.met" || exit 1' sh
