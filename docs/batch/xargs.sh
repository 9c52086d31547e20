#!/bin/sh
# Converts every in/*.tif of the current directory into out/*.hdf through work/ with GNU
# xargs, four at a time:
#
#   sh /usr/share/doc/geogrid/batch/xargs.sh
#
# Both programs exit with status 255 on a refusal, and GNU xargs stops reading its input at the
# first command that exits with 255: without the `|| exit 1`, which turns any failure into
# status 1, the files after the first refused one would never be converted. With it, xargs
# converts them all and ends with status 123 when any failed.
mkdir -p work out
find in -maxdepth 1 -name '*.tif' -print0 | xargs -0 -n 1 -P 4 sh -c '
  n=$(basename "$1" .tif)
  rastdump --convert-to-BSQ "$1" "work/$n.raw" &&
    gridload "work/$n.raw" "out/$n.hdf" || exit 1' sh
