#!/bin/sh
# Lists the GeoTIFFs of a directory (in/ by default) that the batch recipes convert, one a
# line, sorted: its files *.tif, *.tiff, *.TIF and *.TIFF, not those of its subfolders.
#
#   sh /usr/share/doc/geogrid/batch/inputs.sh [dir] > files.txt
#
# Fails with a message, and lists nothing, when there is none, or when two would give one grid
# (x.tif and x.TIF: a grid is named after its file without the extension).
dir=${1:-in}
list=$(find "$dir" -maxdepth 1 -xtype f \( -name '*.tif' -o -name '*.tiff' -o -name '*.TIF' -o -name '*.TIFF' \) | sort)
if [ -z "$list" ]; then
  echo "no GeoTIFF in $dir/ (*.tif, *.tiff, *.TIF, *.TIFF)" >&2
  exit 1
fi
twice=$(printf '%s\n' "$list" | awk '{ n = $0; sub(/.*\//, "", n); sub(/\.[^.]*$/, "", n)
  files[n] = files[n] " " $0; count[n]++ } END { for (n in count) if (count[n] > 1) print files[n] }')
if [ -n "$twice" ]; then
  echo "$dir/ holds GeoTIFFs that would give one grid:" $twice >&2
  exit 1
fi
printf '%s\n' "$list"
