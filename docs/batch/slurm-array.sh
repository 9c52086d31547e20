#!/bin/bash
# A Slurm job array over a list of GeoTIFFs: each task converts its own chunk of the list.
#
#   find in -name '*.tif' | sort > files.txt
#   sbatch --array=0-$(( ($(wc -l < files.txt) + 99) / 100 - 1 )) slurm-array.sh files.txt 100
#
# Submit it from the directory holding in/ (and files.txt); work/ and out/ are made there.
# A task whose chunk had refused files ends with a non-zero status, so `sacct` shows which
# ones to look at; a second submission of the same array skips the grids already newer than
# their GeoTIFFs and retries the rest.
#SBATCH --job-name=geogrid
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=01:00:00
set -u
list=$1
per_task=${2:-100}
first=$(( SLURM_ARRAY_TASK_ID * per_task + 1 ))
last=$(( first + per_task - 1 ))
mkdir -p work out
status=0
while IFS= read -r tif; do
  n=$(basename "$tif" .tif)
  [ "out/$n.hdf" -nt "$tif" ] && continue
  rastdump --convert-to-BSQ "$tif" "work/$n.raw" && gridload "work/$n.raw" "out/$n.hdf" || status=1
done < <(sed -n "${first},${last}p" "$list")
exit $status
