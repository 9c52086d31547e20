#!/usr/bin/env bash
# Measures rastdump and gridload against cat, gdal_translate and the fread + GDwritefield
# yardstick on inputs it makes itself, and writes the results as a Markdown report.
#
#   bash bench/run.sh [--tiny] [--build DIR] [--runs N] [--out FILE] [--report-only] [--compare REV=LABEL]...
#
# --tiny      small rasters and few runs, to check in seconds that the bench still works
#             (writes build-bench/performance-tiny.md unless --out is given)
# --build DIR with --tiny: time the programs of the configured build tree DIR (from the top of
#             the source tree) instead of building Release programs in build-bench/build, as
#             the test command does with its normal build; the full report's figures are those
#             of the Release build only
# --runs N    timed runs per command (default 7, --tiny 1), after warm-up runs (none with --tiny)
# --out FILE  report to write (default docs/performance.md)
# --report-only  write the report again from the last run's results (after editing its text)
# --compare REV=LABEL  also build the programs of git revision REV and time them on the large
#             inputs, to show what each change gained; may be given several times, oldest first
#
# Times are medians of hyperfine runs with the page cache warm; peak memory is the maximum
# resident set size from /usr/bin/time -v of one more run. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
command_line="bash bench/run.sh $*"

tiny=0
report_only=0
runs=""
out=""
build=""
compares=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tiny) tiny=1 ;;
    --build) build=$2; shift ;;
    --runs) runs=$2; shift ;;
    --out) out=$2; shift ;;
    --compare) compares+=("$2"); shift ;;
    --report-only) report_only=1 ;;
    *) echo "usage: bash bench/run.sh [--tiny] [--build DIR] [--runs N] [--out FILE] [--report-only] [--compare REV=LABEL]..." >&2; exit 2 ;;
  esac
  shift
done

work="$root/build-bench"
# Results of the last full and the last tiny run are kept apart.
run_dir="$work/run-$([[ $tiny -eq 1 ]] && echo tiny || echo full)"
results="$run_dir/results.tsv"   # id, median seconds, peak KiB, bytes moved

write_report() {
  # shellcheck disable=SC1091
  ( set -a; source "$run_dir/report.env"; set +a
    echo "bench: writing $OUT"
    mkdir -p "$(dirname "$OUT")"
    NOTES="$root/bench/notes.md" bash bench/report.sh "$results" > "$OUT" )
}
if [[ -n $build && $tiny -eq 0 ]]; then
  echo "bench: --build only with --tiny; the full report describes the Release build" >&2
  exit 2
fi
if [[ $report_only -eq 1 ]]; then
  write_report
  exit 0
fi
if [[ $tiny -eq 1 ]]; then
  big=400; small=200; runs=${runs:-1}; warmup=0; out=${out:-$work/performance-tiny.md}
else
  big=10000; small=5000; runs=${runs:-7}; warmup=2; out=${out:-$root/docs/performance.md}
fi
startup_runs=$((runs < 3 ? 5 : runs * 5))
startup_warmup=$((warmup > 0 ? 5 : 1))

# Tools: hyperfine, GNU time, jq and gdal_translate are Debian packages.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[[ -x /usr/bin/time ]] || need+=(time)
command -v jq >/dev/null || need+=(jq)
command -v gdal_translate >/dev/null || need+=(gdal-bin)
if [[ ${#need[@]} -gt 0 ]]; then
  sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "bench: installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
bash scripts/setup.sh >/dev/null

jobs=$(nproc 2>/dev/null || echo 2)
build_programs() {   # source dir, build dir, targets...
  local src=$1 dir=$2; shift 2
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@" >/dev/null
}
if [[ -n $build ]]; then
  [[ -f $build/CMakeCache.txt ]] || { echo "bench: $build is no configured build tree" >&2; exit 2; }
  build=$(realpath "$build")
  echo "bench: building the programs in $build"
  cmake --build "$build" -j "$jobs" --target rastdump gridload bench_make_input bench_fread_gdwrite >/dev/null
else
  build="$work/build"
  echo "bench: building the Release programs"
  build_programs . "$build" rastdump gridload bench_make_input bench_fread_gdwrite
fi
RD="$build/rastdump/rastdump"
GL="$build/gridload/gridload"
YARD="$build/bench/bench_fread_gdwrite"
MAKE="$build/bench/bench_make_input"

declare -A rev_rd rev_gl
rev_labels=()
for compare in "${compares[@]+"${compares[@]}"}"; do
  rev=${compare%%=*}; label=${compare#*=}
  hash=$(git rev-parse --short "$rev^{commit}")
  src="$work/rev-$hash/src"
  if [[ ! -d "$src" ]]; then
    mkdir -p "$src"
    git archive "$hash" | tar -x -C "$src"
  fi
  echo "bench: building $label ($hash)"
  build_programs "$src" "$work/rev-$hash/build" rastdump gridload
  rev_labels+=("$label ($hash)")
  rev_rd["$label ($hash)"]="$work/rev-$hash/build/rastdump/rastdump"
  rev_gl["$label ($hash)"]="$work/rev-$hash/build/gridload/gridload"
done

data="$work/data"
tmp="$work/out"
mkdir -p "$data" "$tmp" "$run_dir"
: > "$results"

# name: bands type planar compression strips|tile
inputs=(
  "rgb:3 u8 contig none strips"
  "sep:3 u8 separate none strips"
  "i16:1 i16 contig none strips"
  "lzw:3 u8 contig lzw strips"
  "tiled:3 u8 contig none 512"
  "flip:3 u8 contig none strips southup"
)
# gridload's other number types, one band each (int16 is `i16` above): name:bands type ...
# as above, then the side in percent of the large side, which makes each raster 200 to 300 MB
# at the full size (uint16 200 MB, int32 and float32 256 MB, float64 288 MB). Only the large
# size, for gridload against `cat` of its raw file.
gl_inputs=(
  "u16:1 u16 contig none strips:100"
  "i32:1 i32 contig none strips:80"
  "f32:1 f32 contig none strips:80"
  "f64:1 f64 contig none strips:60"
)
make_inputs() {   # side
  local n=$1 entry name
  for entry in "${inputs[@]}"; do
    name=${entry%%:*}
    local f="$data/$name-$n.tif"
    [[ -s "$f" ]] || "$MAKE" "$n" "$n" ${entry#*:} "$f"
  done
}
echo "bench: making the inputs"
make_inputs "$big"
make_inputs "$small"
for entry in "${gl_inputs[@]}"; do
  name=${entry%%:*}; rest=${entry#*:}; side=$((big * ${rest##*:} / 100))
  [[ -s "$data/$name-$side.tif" ]] || "$MAKE" "$side" "$side" ${rest%:*} "$data/$name-$side.tif"
done
[[ -s "$data/rgb-100.tif" ]] || "$MAKE" 100 100 3 u8 contig none strips "$data/rgb-100.tif"

raster_bytes() {   # input name, side
  local name=$1 n=$2
  case "$name" in i16) echo $((n * n * 2)) ;; *) echo $((n * n * 3)) ;; esac
}

# measure ID BYTES RUNS WARMUP OUTPUT CLEAN COMMAND...: median wall time (hyperfine) and peak
# resident memory (one more run under /usr/bin/time). OUTPUT receives the command's standard
# output; the files in CLEAN (space-separated) are removed before every run, so that each run
# writes new files, and the page cache's dirty data is written back. Replacing an existing file costs more on ext4, whichever program does it:
# it starts writing the new file back at once (its protection for programs that replace files
# without syncing them); the report shows that cost separately.
measure() {
  local id=$1 bytes=$2 nruns=$3 nwarm=$4 output=$5 clean=$6; shift 6
  local json="$tmp/$id.json"
  # Data written by earlier runs is flushed first, so that no run is slowed down by the
  # write-back of another's.
  local prepare=(--prepare "sync")
  [[ -n "$clean" ]] && prepare=(--prepare "sh -c 'rm -f $clean && sync'")
  if ! hyperfine -N --style none --warmup "$nwarm" --runs "$nruns" --output "$output" \
      "${prepare[@]+"${prepare[@]}"}" --export-json "$json" -- "$(printf '%q ' "$@")" \
      >"$tmp/$id.log" 2>&1; then
    cat "$tmp/$id.log" >&2
    return 1
  fi
  local median peak
  median=$(jq -r '.results[0].median' "$json")
  local sink=$output; [[ $sink == null ]] && sink=/dev/null
  # shellcheck disable=SC2086
  [[ -n "$clean" ]] && rm -f $clean
  sync
  /usr/bin/time -v -o "$tmp/$id.time" "$@" >"$sink" 2>/dev/null
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$tmp/$id.time")
  printf '%s\t%s\t%s\t%s\n' "$id" "$median" "$peak" "$bytes" >> "$results"
  printf 'bench: %-28s %8.3f s  %8s KiB\n' "$id" "$median" "$peak"
}

# Everything GDAL's ENVI driver may write for an output name.
gdal_files() { echo "$1 ${1%.*}.hdr $1.hdr $1.aux.xml"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

for tag in big small; do
  n=$big; [[ $tag == small ]] && n=$small
  for entry in "${inputs[@]}"; do
    name=${entry%%:*}
    in="$data/$name-$n.tif"
    bytes=$(raster_bytes "$name" "$n")
    measure "cat-$name-$tag" "$(stat -c %s "$in")" "$runs" "$warmup" "$tmp/cat.out" "$tmp/cat.out" cat "$in"
    measure "rd-$name-$tag" "$bytes" "$runs" "$warmup" null "$tmp/rd.raw $tmp/rd.raw.met" "$RD" "$in" "$tmp/rd.raw"
    case "$name" in
      rgb|lzw|tiled)
        measure "rdbsq-$name-$tag" "$bytes" "$runs" "$warmup" null "$tmp/rd.bsq $tmp/rd.bsq.met" "$RD" --convert-to-BSQ "$in" "$tmp/rd.bsq"
        measure "gdalbip-$name-$tag" "$bytes" "$runs" "$warmup" null "$(gdal_files "$tmp/gdal.bip")" \
          gdal_translate -q -of ENVI -co INTERLEAVE=BIP "$in" "$tmp/gdal.bip"
        measure "gdalbsq-$name-$tag" "$bytes" "$runs" "$warmup" null "$(gdal_files "$tmp/gdal.bsq")" \
          gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$in" "$tmp/gdal.bsq" ;;
      flip)
        # Rows stored south to north: read from the other end and turned, as rgb otherwise.
        measure "rdbsq-$name-$tag" "$bytes" "$runs" "$warmup" null "$tmp/rd.bsq $tmp/rd.bsq.met" "$RD" --convert-to-BSQ "$in" "$tmp/rd.bsq" ;;
      *)
        # Band-separate and single-band rasters: band-sequential is their storage order.
        measure "gdalbsq-$name-$tag" "$bytes" "$runs" "$warmup" null "$(gdal_files "$tmp/gdal.bsq")" \
          gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$in" "$tmp/gdal.bsq" ;;
    esac
    if [[ $name == rgb ]]; then
      # The same two, each replacing its own earlier output.
      measure "rdrep-$name-$tag" "$bytes" "$runs" "$warmup" null "" "$RD" "$in" "$tmp/rep.raw"
      measure "gdalbiprep-$name-$tag" "$bytes" "$runs" "$warmup" null "" \
        gdal_translate -q -of ENVI -co INTERLEAVE=BIP "$in" "$tmp/rep.bip"
    fi
    case "$name" in
      rgb|i16)
        "$RD" --convert-to-BSQ "$in" "$tmp/gl-$name-$n.raw"
        # gridload's yardstick of a plain copy: cat of the raw file it reads.
        measure "catraw-$name-$tag" "$bytes" "$runs" "$warmup" "$tmp/catraw.out" "$tmp/catraw.out" cat "$tmp/gl-$name-$n.raw"
        measure "gl-$name-$tag" "$bytes" "$runs" "$warmup" null "$tmp/gl.hdf" "$GL" "$tmp/gl-$name-$n.raw" "$tmp/gl.hdf"
        measure "yard-$name-$tag" "$bytes" "$runs" "$warmup" null "$tmp/yard.hdf" "$YARD" "$tmp/gl-$name-$n.raw" "$tmp/yard.hdf" ;;
    esac
  done
done

# gridload on its other number types, against cat of the raw file it reads, in the same run.
for entry in "${gl_inputs[@]}"; do
  name=${entry%%:*}; rest=${entry#*:}; side=$((big * ${rest##*:} / 100))
  raw="$tmp/gl-$name-$big.raw"
  "$RD" --convert-to-BSQ "$data/$name-$side.tif" "$raw"
  bytes=$(stat -c %s "$raw")
  measure "catraw-$name-big" "$bytes" "$runs" "$warmup" "$tmp/catraw.out" "$tmp/catraw.out" cat "$raw"
  measure "gl-$name-big" "$bytes" "$runs" "$warmup" null "$tmp/gl.hdf" "$GL" "$raw" "$tmp/gl.hdf"
done

# Start-up: a 100 x 100 raster.
in="$data/rgb-100.tif"
"$RD" --convert-to-BSQ "$in" "$tmp/gl-100.raw"
measure "rd-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/rd100.raw $tmp/rd100.raw.met" "$RD" "$in" "$tmp/rd100.raw"
measure "rdbsq-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/rd100.bsq $tmp/rd100.bsq.met" "$RD" --convert-to-BSQ "$in" "$tmp/rd100.bsq"
measure "gl-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/gl100.hdf" "$GL" "$tmp/gl-100.raw" "$tmp/gl100.hdf"
measure "yard-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/yard100.hdf" "$YARD" "$tmp/gl-100.raw" "$tmp/yard100.hdf"
measure "gdalbip-100" 30000 "$startup_runs" "$startup_warmup" null "$(gdal_files "$tmp/gdal100.bip")" gdal_translate -q -of ENVI "$in" "$tmp/gdal100.bip"
measure "cat-100" "$(stat -c %s "$in")" "$startup_runs" "$startup_warmup" "$tmp/cat100.out" "$tmp/cat100.out" cat "$in"
# What starting any process costs on this machine.
measure "true-100" 0 "$startup_runs" "$startup_warmup" null "" /bin/true

# The conversion through a named pipe, no raw file on disk (the README's recipe), against one
# cat of the GeoTIFF and against the two steps through a raw file.
for name in rgb i16; do
  in="$data/$name-$big.tif"
  rm -f "$tmp/pipe.raw" "$tmp/pipe.raw.met"
  mkfifo "$tmp/pipe.raw"
  # shellcheck disable=SC2016
  measure "pipe-$name-big" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/pipe.hdf" \
    sh -c '"$1" "$2" "$3" & "$4" --convert-to-BSQ "$5" "$2"; wait $!' sh "$GL" "$tmp/pipe.raw" "$tmp/pipe.hdf" "$RD" "$in"
  # shellcheck disable=SC2016
  measure "twostep-$name-big" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/two.raw $tmp/two.raw.met $tmp/two.hdf" \
    sh -c '"$4" --convert-to-BSQ "$5" "$2" && "$1" "$2" "$3"' sh "$GL" "$tmp/two.raw" "$tmp/two.hdf" "$RD" "$in"
  # The same three with the write-back to the disk in the timing (sync at the end of each run):
  # what the raw file the pipe leaves out costs where the disk, not memory, sets the pace.
  # shellcheck disable=SC2016
  measure "catsync-$name-big" "$(stat -c %s "$in")" "$runs" "$warmup" null "$tmp/catsync.out" \
    sh -c 'cat "$1" > "$2" && sync' sh "$in" "$tmp/catsync.out"
  # shellcheck disable=SC2016
  measure "pipesync-$name-big" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/pipe.hdf" \
    sh -c '"$1" "$2" "$3" & "$4" --convert-to-BSQ "$5" "$2"; wait $! && sync' sh "$GL" "$tmp/pipe.raw" "$tmp/pipe.hdf" "$RD" "$in"
  # shellcheck disable=SC2016
  measure "twostepsync-$name-big" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/two.raw $tmp/two.raw.met $tmp/two.hdf" \
    sh -c '"$4" --convert-to-BSQ "$5" "$2" && "$1" "$2" "$3" && sync' sh "$GL" "$tmp/two.raw" "$tmp/two.hdf" "$RD" "$in"
done

# Files per second: small GeoTIFFs (copies of the 100 x 100 one) through the batch Makefile,
# both programs per file, and through gdal_translate -of ENVI driven by make alike; make -j by
# cores for both.
files=$([[ $tiny -eq 1 ]] && echo 50 || echo 1000)
many="$work/many-$files"
if [[ ! -d "$many/in" ]]; then
  mkdir -p "$many/in"
  for ((i = 0; i < files; i++)); do cp "$data/rgb-100.tif" "$(printf '%s/in/f%04d.tif' "$many" "$i")"; done
fi
cat > "$many/gdal.mk" <<'MK'
outs := $(patsubst in/%.tif,gout/%.bip,$(wildcard in/*.tif))
all: $(outs)
gout/%.bip: in/%.tif | gout
	gdal_translate -q -of ENVI $< $@
gout:
	mkdir -p $@
MK
batch_runs=$((runs < 3 ? runs : 3))
measure "batch-files" "$((files * 30000))" "$batch_runs" 1 null "$many/work/* $many/out/*" \
  env PATH="$build/rastdump:$build/gridload:$PATH" make -s -C "$many" -j "$jobs" -f "$root/docs/batch/Makefile"
measure "gdalbatch-files" "$((files * 30000))" "$batch_runs" 1 null "$many/gout/*" \
  make -s -C "$many" -j "$jobs" -f gdal.mk

# Earlier revisions on the large inputs, for the gain of each change.
for label in "${rev_labels[@]+"${rev_labels[@]}"}"; do
  key=$(echo "$label" | tr -c 'A-Za-z0-9' '_')
  rd=${rev_rd[$label]}; gl=${rev_gl[$label]}
  for name in rgb sep lzw tiled; do
    measure "rev-$key-rd-$name" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/rev.raw $tmp/rev.raw.met" "$rd" "$data/$name-$big.tif" "$tmp/rev.raw"
  done
  measure "rev-$key-rdbsq-rgb" "$(raster_bytes rgb "$big")" "$runs" "$warmup" null "$tmp/rev.bsq $tmp/rev.bsq.met" "$rd" --convert-to-BSQ "$data/rgb-$big.tif" "$tmp/rev.bsq"
  for name in rgb i16; do
    measure "rev-$key-gl-$name" "$(raster_bytes "$name" "$big")" "$runs" "$warmup" null "$tmp/rev.hdf" "$gl" "$tmp/gl-$name-$big.raw" "$tmp/rev.hdf"
  done
  for entry in "${gl_inputs[@]}"; do
    name=${entry%%:*}
    measure "rev-$key-gl-$name" "$(stat -c %s "$tmp/gl-$name-$big.raw")" "$runs" "$warmup" null "$tmp/rev.hdf" "$gl" "$tmp/gl-$name-$big.raw" "$tmp/rev.hdf"
  done
  measure "rev-$key-rd-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/rev100.raw $tmp/rev100.raw.met" "$rd" "$data/rgb-100.tif" "$tmp/rev100.raw"
  measure "rev-$key-gl-100" 30000 "$startup_runs" "$startup_warmup" null "$tmp/rev100.hdf" "$gl" "$tmp/gl-100.raw" "$tmp/rev100.hdf"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The report's settings are kept beside the results, so that the report (its text, not its
# figures) can be written again from this run with --report-only.
cat > "$run_dir/report.env" <<ENV
REV_LABELS=$(printf '%q' "$(printf '%s\n' "${rev_labels[@]+"${rev_labels[@]}"}")")
GL_SIDES="$(for e in "${gl_inputs[@]}"; do echo -n "${e%%:*}:$((big * ${e##*:} / 100)) "; done)"
BIG=$big SMALL=$small FILES=$files JOBS=$jobs RUNS=$runs WARMUP=$warmup STARTUP_RUNS=$startup_runs STARTUP_WARMUP=$startup_warmup
LOAD_BEFORE="$load_before" LOAD_AFTER="$load_after" STARTED="$started"
COMMIT=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' ':!bench/notes.md' || echo '+changes')
OUT="$out"
NICENESS=$(nice)
COMMAND_LINE=$(printf '%q' "$command_line")
ENV
write_report
echo "bench: done"
