#!/usr/bin/env bash
# Turns the results of bench/run.sh (id, median seconds, peak KiB, bytes per line) into the
# Markdown report on standard output. Every figure printed comes from that file.
set -euo pipefail
results=$1

declare -A T M B
while IFS=$'\t' read -r id median peak bytes; do
  T[$id]=$median; M[$id]=$peak; B[$id]=$bytes
done < "$results"

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
have() { [[ -n "${T[$1]:-}" ]]; }
ms() { calc '%.1f' "${T[$1]} * 1000"; }
sec() { if awk "BEGIN { exit !(${T[$1]} < 1) }"; then echo "$(ms "$1") ms"; else echo "$(calc '%.3f' "${T[$1]}") s"; fi; }
mbs() { calc '%.0f' "${B[$1]} / ${T[$1]} / 1e6"; }
mib() { calc '%.1f' "${M[$1]} / 1024"; }
ratio() { calc '%.2f' "${T[$1]} / ${T[$2]}"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "**not met**"; fi; }

big=$BIG; small=$SMALL
raster_big=$((big * big * 3))
# Sides of gridload's inputs of the other number types (large size only), by name.
declare -A GL_SIDE
for e in ${GL_SIDES:-}; do GL_SIDE[${e%%:*}]=${e#*:}; done
type_name() { case $1 in i16) echo int16 ;; u16) echo uint16 ;; i32) echo int32 ;; f32) echo float32 ;; f64) echo float64 ;; esac; }
gl_types="i16 u16 i32 f32 f64"

cat <<HEAD
# Performance

Produced by \`bash bench/run.sh\` on commit \`$COMMIT\`, started $STARTED. Every figure below
comes from that one run: median wall time of $RUNS hyperfine runs after $WARMUP warm-up runs
($STARTUP_RUNS runs after $STARTUP_WARMUP warm-up runs for the 100 x 100 raster), inputs in the page
cache and no dirty data waiting to be written back when a run starts (\`sync\` before each); peak
memory is the maximum resident set size that \`/usr/bin/time -v\` reports for one more run.
MB/s is raster bytes (for \`cat\`, file bytes) per second, 1 MB = 10^6 bytes.

Command: \`$COMMAND_LINE\`, at niceness $NICENESS (other work on the machine at the default
niceness 0 or above).

Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory,
Linux $(uname -r), file system $(findmnt -no FSTYPE -T "$(dirname "$results")" 2>/dev/null || stat -f -c %T "$(dirname "$results")"). Load average (1, 5, 15 min) $LOAD_BEFORE
before the run and $LOAD_AFTER after it (two cores: a load above 1 means other work
shared the machine).

Inputs, made by \`bench/make_input.cpp\` (WGS 84 geographic, smooth terrain-like bands with
a little noise): \`rgb\` 3 x uint8 pixel-interleaved in strips of 8 KiB or one row, whichever is
larger, \`sep\` the same
band-separate, \`i16\` 1 x int16, \`lzw\` \`rgb\` LZW-compressed, \`tiled\` \`rgb\` in 512 x 512
tiles, \`flip\` \`rgb\` with its rows stored south to north (rastdump reads its strips from the
other end and delivers it north up); uncompressed unless said. Large: $big x $big; small: $small x $small (a factor 4 in
bytes). For gridload alone, large only, 1 band each: \`u16\` uint16 ${GL_SIDE[u16]:-?} x ${GL_SIDE[u16]:-?},
\`i32\` int32 and \`f32\` float32 ${GL_SIDE[i32]:-?} x ${GL_SIDE[i32]:-?}, \`f64\` float64 ${GL_SIDE[f64]:-?} x ${GL_SIDE[f64]:-?} (200 to 300 MB
at the full size). The programs are the default Release build: libtiff with its codecs linked
shared, HDF4, HDF-EOS2, GCTP and XDR embedded in gridload, the C++ runtime shared for rastdump
(libtiff brings it) and embedded in gridload, libgeotiff static with PROJ opened only when needed.

## Summary

HEAD

# The rows are written in the order they are measured; lead_table.awk puts the summary of each
# goal first and the rows in the order of the goals.
{
r=$(ratio rd-rgb-big gdalbip-rgb-big)
echo "| 1. rastdump straight copy vs \`gdal_translate -of ENVI -co INTERLEAVE=BIP\` (rgb) | $r x | 0.5 x | $(verdict "$r <= 0.5") |"
r=$(ratio rd-rgb-big cat-rgb-big)
echo "| 1. rastdump straight copy vs \`cat\` (rgb) | $r x | 2 x (stretch 1 x) | $(verdict "$r <= 2")$(awk "BEGIN { exit !($r <= 1.05) }" && echo ", stretch met" || true) |"
# Private memory: the 100 x 100 run's peak is what the program needs anyway; beyond it only
# one block of strips (1 MiB, or one strip if larger) or one row of tiles may be held.
base=${M[rd-100]}
tile_row=$(( (512 * big * 3 + 512 * 512 * 3) / 1024 ))
for pair in "rgb:stored strips:1024" "sep:stored strips:1024" "i16:stored strips:1024" "lzw:decoded strips:1024" "tiled:decoded tile rows:$tile_row" "flip:stored strips read from the other end:1024"; do
  name=${pair%%:*}; rest=${pair#*:}; what=${rest%%:*}; held=${rest#*:}
  lim=$(( base + held + 1024 ))
  echo "| 1. rastdump peak memory, $name ($what), large / small raster | $(mib rd-$name-big) / $(mib rd-$name-small) MiB | 100 x 100 run ($(mib rd-100) MiB) + $(calc '%.1f' "$held / 1024") MiB held + 1 MiB = $(calc '%.1f' "$lim / 1024") MiB | $(verdict "${M[rd-$name-big]} <= $lim") |"
done
r=$(ratio rdbsq-rgb-big gdalbsq-rgb-big)
echo "| 2. rastdump --convert-to-BSQ vs \`gdal_translate -of ENVI -co INTERLEAVE=BSQ\` (rgb) | $r x | 0.7 x | $(verdict "$r <= 0.7") |"
echo "| 2. rastdump --convert-to-BSQ peak memory (rgb, large) | $(mib rdbsq-rgb-big) MiB | 128 MiB of buffers | $(verdict "${M[rdbsq-rgb-big]} <= 131072") |"
for name in rgb i16; do
  r=$(ratio gl-$name-big yard-$name-big)
  echo "| 3. gridload vs one fread + one GDwritefield ($name) | $r x | 1.1 x | $(verdict "$r <= 1.1") |"
  lim=$(calc '%.1f' "(2 * ${B[gl-$name-big]} / 1048576) + 32")
  echo "| 3. gridload peak memory ($name, large) | $(mib gl-$name-big) MiB | 2 x raster + 32 MiB = $lim MiB | $(verdict "${M[gl-$name-big]} / 1024 <= $lim") |"
done
# The 10 ms start-up was the target of the fully static programs; the default build links
# shared libraries since, and its start-up target is row 6.
for id in rd-100 rdbsq-100 gl-100; do
  echo "| 4. $id (100 x 100 x 3 uint8), default build | $(ms $id) ms | 10 ms for the fully static build | superseded by row 6 |"
done
for id in rd-rgb rd-sep rd-i16 rd-lzw rd-tiled rdbsq-rgb rdbsq-lzw rdbsq-tiled gl-rgb gl-i16; do
  r=$(ratio $id-big $id-small)
  echo "| 4. $id: large / small time | $r x | 3.5 to 4.5 x | $(verdict "$r >= 3.5 && $r <= 4.5") |"
done
# The same ratio for `cat` and the yardstick: what this machine shows for work that is
# linear by construction.
for id in cat-rgb cat-sep cat-i16 cat-lzw cat-tiled yard-rgb yard-i16; do
  echo "| 4. reference, not a target: $id: large / small time | $(ratio $id-big $id-small) x | | |"
done
# gridload streaming its raster: a plain copy of the raw file it reads is the yardstick, and its
# memory must not grow with the raster.
for name in rgb i16; do
  for tag in big small; do
    r=$(ratio gl-$name-$tag catraw-$name-$tag)
    echo "| 6. gridload vs \`cat\` of its raw file ($name, $(calc '%.3g' "${B[gl-$name-$tag]} / 1e6") MB) | $r x | 2 x (goal 1.5 x) | $(verdict "$r <= 2")$(awk "BEGIN { exit !($r <= 1.5) }" && echo ", goal met" || true) |"
  done
  echo "| 6. gridload peak memory ($name), large / small raster | $(mib gl-$name-big) / $(mib gl-$name-small) MiB | 32 MiB, large within 4 MiB of small | $(verdict "${M[gl-$name-big]} <= 32768 && ${M[gl-$name-small]} <= 32768 && ${M[gl-$name-big]} - ${M[gl-$name-small]} <= 4096") |"
  r=$(ratio gl-$name-big gl-$name-small)
  echo "| 6. gridload large / small time ($name; \`cat\` of its raw file: $(ratio catraw-$name-big catraw-$name-small) x) | $r x | 3.5 to 4.5 x | $(verdict "$r >= 3.5 && $r <= 4.5") |"
done
# gridload on every number type but 8-bit, rasters of 200 to 300 MB at the full size: `cat` of
# its raw file in the same run is the yardstick, and memory stays that of the small int16 raster.
for name in $gl_types; do
  have gl-$name-big || continue
  side=${GL_SIDE[$name]:-$big}
  r=$(ratio gl-$name-big catraw-$name-big)
  echo "| 7. gridload vs \`cat\` of its raw file, $(type_name $name) ($side x $side, $(calc '%.3g' "${B[gl-$name-big]} / 1e6") MB) | $r x | 1.5 x | $(verdict "$r <= 1.5") |"
done
if have gl-i16-small; then
  mem=""; lim=$(( ${M[gl-i16-small]} + 4096 )); ok=1; names=""
  for name in $gl_types; do
    have gl-$name-big || continue
    mem+="${mem:+ / }$(mib gl-$name-big)"; names+="${names:+ / }$(type_name $name)"
    [[ ${M[gl-$name-big]} -le $lim ]] || ok=0
  done
  echo "| 7. gridload peak memory, $names (large) | $mem MiB | small int16 raster's ($(mib gl-i16-small) MiB) + 4 MiB | $(verdict "$ok == 1") |"
fi
for name in lzw tiled; do
  r=$(ratio rd-$name-big gdalbip-$name-big)
  echo "| 5. rastdump $name vs \`gdal_translate\` BIP | $r x | 0.8 x | $(verdict "$r <= 0.8") |"
  r=$(ratio rdbsq-$name-big gdalbsq-$name-big)
  echo "| 5. rastdump --convert-to-BSQ $name vs \`gdal_translate\` BSQ | $r x | 0.8 x | $(verdict "$r <= 0.8") |"
done

# The default build loads libtiff shared, so that a security update reaches the next run;
# gridload embeds the HDF libraries, which it uses only on its own files.
for id in rd-100 gl-100; do
  echo "| 6. $id, default build (100 x 100 x 3 uint8) | $(ms $id) ms | 12 ms | $(verdict "${T[$id]} <= 0.012") |"
done
r=$(ms gl-100)
echo "| 7. gridload of a small raster (gl-100), default build | $r ms | 8 ms | $(verdict "$r <= 8") |"
per=$(calc '%.1f' "${T[batch-files]} * 1000 / $FILES")
echo "| 7. a small conversion (rastdump + gridload) through the batch Makefile, $FILES files of 100 x 100 x 3 uint8, make -j $JOBS: wall time per file | $per ms ($(calc '%.0f' "$FILES / ${T[batch-files]}") files/s) | 8 ms | $(verdict "$per <= 8") |"
echo "| 7. the same files through \`gdal_translate -of ENVI\`, make -j $JOBS: wall time per file, for comparison | $(calc '%.1f' "${T[gdalbatch-files]} * 1000 / $FILES") ms ($(calc '%.0f' "$FILES / ${T[gdalbatch-files]}") files/s); batch Makefile / gdal_translate: $(ratio batch-files gdalbatch-files) x | | |"
for name in rgb i16; do
  r=$(ratio pipe-$name-big cat-$name-big)
  echo "| 7. through a named pipe, no raw file: rastdump --convert-to-BSQ into gridload vs one \`cat\` of the GeoTIFF ($name, $(calc '%.3g' "${B[pipe-$name-big]} / 1e6") MB) | $r x | 1.3 x | $(verdict "$r <= 1.3") |"
  echo "| 7. the same vs the two steps through a raw file ($name) | $(ratio pipe-$name-big twostep-$name-big) x | | |"
  r=$(ratio pipesync-$name-big catsync-$name-big)
  echo "| 7. the same with the write-back in the timing (sync at the end of each run) vs \`cat\` and sync ($name) | $r x | 1.3 x | $(verdict "$r <= 1.3") |"
  echo "| 7. the same with the write-back in the timing vs the two steps and sync ($name) | $(ratio pipesync-$name-big twostepsync-$name-big) x | | |"
done
} | awk -f "$(dirname "$0")/lead_table.awk"

cat <<'MID'

## All measurements

Ratios compare with `gdal_translate` writing the same order from the same file (BIP for
rastdump's storage order of pixel-interleaved input, BSQ otherwise) and with `cat` of the same
file, all from this run. gridload and the yardstick read rastdump's band-sequential output.
Every command writes new files (its outputs are removed before each run), except in the two
rows "replacing its earlier output".

| Command | Input | Median | MB/s | Peak MiB | vs gdal_translate | vs cat |
| --- | --- | --- | --- | --- | --- | --- |
MID

describe() {
  case "$1" in
    cat) echo "\`cat\`" ;;
    catraw) echo "\`cat\` of gridload's raw input" ;;
    rd) echo "rastdump" ;;
    rdbsq) echo "rastdump --convert-to-BSQ" ;;
    gdalbip) echo "\`gdal_translate\` ENVI BIP" ;;
    gdalbsq) echo "\`gdal_translate\` ENVI BSQ" ;;
    rdrep) echo "rastdump, replacing its earlier output" ;;
    gdalbiprep) echo "\`gdal_translate\` ENVI BIP, replacing its earlier output" ;;
    gl) echo "gridload" ;;
    yard) echo "fread + GDwritefield" ;;
    true) echo "\`true\` (start-up of any process)" ;;
    pipe) echo "rastdump --convert-to-BSQ into gridload through a named pipe" ;;
    twostep) echo "rastdump --convert-to-BSQ, then gridload, through a raw file" ;;
    catsync) echo "\`cat\`, then \`sync\`" ;;
    pipesync) echo "through a named pipe, then \`sync\`" ;;
    twostepsync) echo "through a raw file, then \`sync\`" ;;
  esac
}
for tag in big small; do
  n=$big; [[ $tag == small ]] && n=$small
  for name in rgb sep i16 lzw tiled flip u16 i32 f32 f64; do
    side=$n; [[ $tag == big && -n "${GL_SIDE[$name]:-}" ]] && side=${GL_SIDE[$name]}
    for cmd in cat rd rdbsq gdalbip gdalbsq rdrep gdalbiprep catraw gl yard pipe twostep catsync pipesync twostepsync; do
      id=$cmd-$name-$tag
      have "$id" || continue
      vs_gdal=""; vs_cat=""
      case $cmd in
        rd) if have "gdalbip-$name-$tag"; then vs_gdal="$(ratio "$id" "gdalbip-$name-$tag") x"
            elif have "gdalbsq-$name-$tag"; then vs_gdal="$(ratio "$id" "gdalbsq-$name-$tag") x"; fi ;;
        rdbsq) if have "gdalbsq-$name-$tag"; then vs_gdal="$(ratio "$id" "gdalbsq-$name-$tag") x"; fi ;;
        rdrep) vs_gdal="$(ratio "$id" "gdalbiprep-$name-$tag") x" ;;
      esac
      case $cmd in
        cat|catraw|catsync) ;;
        gl|yard) vs_cat="$(ratio "$id" "catraw-$name-$tag") x" ;;
        pipesync|twostepsync) vs_cat="$(ratio "$id" "catsync-$name-$tag") x (with sync)" ;;
        *) vs_cat="$(ratio "$id" "cat-$name-$tag") x" ;;
      esac
      echo "| $(describe $cmd) | $name $side x $side | $(sec "$id") | $(mbs "$id") | $(mib "$id") | $vs_gdal | $vs_cat |"
    done
  done
done
for cmd in rd rdbsq gl yard gdalbip cat true; do
  id=$cmd-100
  vs_gdal=""; [[ $cmd == rd || $cmd == rdbsq ]] && vs_gdal="$(ratio "$id" gdalbip-100) x"
  vs_cat=""; [[ $cmd != cat ]] && vs_cat="$(ratio "$id" cat-100) x"
  rate=$(mbs "$id"); [[ $cmd == true ]] && rate=""
  echo "| $(describe $cmd) | rgb 100 x 100 | $(sec "$id") | $rate | $(mib "$id") | $vs_gdal | $vs_cat |"
done

if [[ -n "${REV_LABELS:-}" ]]; then
  cat <<'GAINS'

## What each change gained

The programs of earlier revisions, built and timed in the same run on the large inputs (and
the 100 x 100 raster); each column is the tree after the change named, the last one this tree.
Median wall time; the factor is the gain over the column before. The last rows are peak memory.

GAINS
  labels=()
  while IFS= read -r l; do [[ -n "$l" ]] && labels+=("$l"); done <<< "$REV_LABELS"
  header="| Command |"; rule="| --- |"
  for l in "${labels[@]}"; do header+=" $l |"; rule+=" --- |"; done
  echo "$header this tree |"; echo "$rule --- |"
  for row in "rd-rgb:rastdump rgb" "rd-sep:rastdump sep" "rd-lzw:rastdump lzw" "rd-tiled:rastdump tiled" \
             "rdbsq-rgb:rastdump --convert-to-BSQ rgb" "gl-rgb:gridload rgb" "gl-i16:gridload i16" \
             "gl-u16:gridload u16" "gl-i32:gridload i32" "gl-f32:gridload f32" "gl-f64:gridload f64" \
             "rd-100:rastdump 100 x 100" "gl-100:gridload 100 x 100"; do
    key=${row%%:*}; title=${row#*:}
    case $key in *-100) cur=$key ;; *) cur=$key-big ;; esac
    have "$cur" || continue
    line="| $title |"; prev=""
    for l in "${labels[@]}"; do
      k=$(echo "$l" | tr -c 'A-Za-z0-9' '_')
      id=rev-$k-$key
      cell=$(sec "$id")
      [[ -n "$prev" ]] && cell+=" ($(calc '%.2f' "${T[$prev]} / ${T[$id]}") x)"
      line+=" $cell |"; prev=$id
    done
    cell=$(sec "$cur")
    [[ -n "$prev" ]] && cell+=" ($(calc '%.2f' "${T[$prev]} / ${T[$cur]}") x)"
    echo "$line $cell |"
  done
  # Memory beside time for gridload, whose peak followed the raster's size before it streamed.
  for name in rgb i16; do
    line="| gridload $name, peak memory |"
    for l in "${labels[@]}"; do
      k=$(echo "$l" | tr -c 'A-Za-z0-9' '_')
      line+=" $(mib "rev-$k-gl-$name") MiB |"
    done
    echo "$line $(mib "gl-$name-big") MiB |"
  done
fi

if [[ -n "${NOTES:-}" && -f "$NOTES" ]]; then
  echo
  cat "$NOTES"
fi
