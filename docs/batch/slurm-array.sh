#!/bin/bash
# A Slurm job array over a list of GeoTIFFs: each task converts its own chunk of the list, and
# removes each raw file and its sidecar once their grid is in place.
# With the package installed on every node, from the directory holding in/:
#
#   sh /usr/share/doc/geogrid/batch/inputs.sh > files.txt
#   sbatch --array=0-$(( ($(wc -l < files.txt) + 99) / 100 - 1 )) /usr/share/doc/geogrid/batch/slurm-array.sh files.txt 100
#
# The tasks run in that directory, which every node must see at the same path; work/ and out/
# are made there. A task whose chunk had refused files ends with a non-zero status, so `sacct`
# shows which ones to look at, and their reasons are in the task's slurm-JOBID_TASK.out; a
# second submission of the same array skips the grids already newer than their GeoTIFFs and
# retries the rest. To try a task on one machine without Slurm:
#
#   SLURM_ARRAY_TASK_ID=0 bash /usr/share/doc/geogrid/batch/slurm-array.sh files.txt 100
#
# Memory: a task converts one file at a time; most need under 40 MiB, the widest rows of tiles
# rastdump accepts some 530 MiB (batch.md, under GNU parallel).
#SBATCH --job-name=geogrid
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
#SBATCH --output=slurm-%A_%a.out
set -u
list=$1
per_task=${2:-100}
first=$(( SLURM_ARRAY_TASK_ID * per_task + 1 ))
last=$(( first + per_task - 1 ))
mkdir -p work out
status=0
while IFS= read -r tif; do
  n=$(basename "$tif"); n=${n%.*}
  [ "out/$n.hdf" -nt "$tif" ] && continue
  rastdump --convert-to-BSQ "$tif" "work/$n.raw" && gridload "work/$n.raw" "out/$n.hdf" &&
    rm "work/$n.raw" "work/$n.raw.met" || status=1
done < <(sed -n "${first},${last}p" "$list")
exit $status
