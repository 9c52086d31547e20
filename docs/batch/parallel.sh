#!/bin/sh
# Converts every in/*.tif of the current directory into out/*.hdf through work/ with GNU
# parallel, one job per file, logging each job in convert.log:
#
#   sh parallel.sh [-j N] [other GNU parallel options]
#
# then, to redo only the jobs that failed:
#
#   parallel --retry-failed --joblog convert.log
#
# Size -j by memory as well as by cores: gridload's peak memory is about twice its raster's
# bytes, so N = available memory / (2 x largest raster) at most; `--memfree 4G` also holds
# back each job until that much memory is free. The same line spreads the jobs over other
# machines that have both programs and see this directory at the same path (a shared file
# system): `--sshlogin 4/node1,4/node2,: --workdir .` runs up to four jobs on node1 and on
# node2 besides the ones here (":").
mkdir -p work out
find in -maxdepth 1 -name '*.tif' | parallel --joblog convert.log "$@" \
  'rastdump --convert-to-BSQ {} work/{/.}.raw && gridload work/{/.}.raw out/{/.}.hdf'
