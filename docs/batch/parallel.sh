#!/bin/sh
# Converts every GeoTIFF in in/ of the current directory (*.tif, *.tiff, *.TIF, *.TIFF) into
# out/*.hdf through work/ with GNU parallel, one job per file, logging each job in convert.log:
#
#   sh /usr/share/doc/geogrid/batch/parallel.sh [-j N] [other GNU parallel options]
#
# then, to redo only the jobs that failed:
#
#   parallel --retry-failed --joblog convert.log
#
# The list of files goes to files.txt first (inputs.sh, beside this file): a folder without
# GeoTIFFs, or with two that would give one grid, fails before any job starts. Each job removes
# its raw file and sidecar once its grid is in place.
# Size -j by cores: neither program holds the raster. gridload peaks at about 7 MiB whatever the
# raster, rastdump at 6 to 35 MiB, more only for very large tiles (it holds one row of tiles:
# up to some 290 MiB, 530 MiB with --convert-to-BSQ, for the widest it accepts). Where other
# work shares the machine, `--memfree 1G` also holds back each new job while less than 1 GB is
# free (and starts none at all while less is free: give a size the machine has). The same line
# spreads the jobs over other machines that have both programs and see this directory at the
# same path (a shared file system): `-S 4/node1,4/node2,: --workdir .` runs up to four jobs on
# node1 and on node2 besides the ones here (":"). batch.md (in the directory above this file)
# has the figures, and the recipe for machines without a shared file system.
mkdir -p work out
sh "$(dirname "$0")/inputs.sh" > files.txt || exit 1
parallel --joblog convert.log "$@" \
  'rastdump --convert-to-BSQ {} work/{/.}.raw && gridload work/{/.}.raw out/{/.}.hdf && rm work/{/.}.raw work/{/.}.raw.met' \
  :::: files.txt
