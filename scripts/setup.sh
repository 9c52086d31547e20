#!/usr/bin/env bash
# Installs the Debian packages one purpose needs; quick when they are all there.
#
#   bash scripts/setup.sh          building the programs and running the demo
#   bash scripts/setup.sh test     that, and what the tests, the fuzz replay, the Debian
#                                  package test and the benchmark use
set -euo pipefail

purpose=${1:-build}
build_packages=(
  g++ make cmake pkg-config
  libtiff-dev libgeotiff-dev libproj-dev libhdfeos-dev libgctp-dev libhdf4-alt-dev libtirpc-dev
  libxxhash-dev
  # rastdump's datum and unit tables are made from PROJ's database at build time
  proj-data sqlite3
  # The demo shows the grid as ncdump-hdf and GDAL read it.
  gdal-bin hdf4-tools
)
test_packages=(
  libgtest-dev locales
  # the CRS oracle: GDAL's importFromUSGS and PROJ from Python (Debian's /usr/bin/python3)
  python3-gdal
  # batch recipes (rsync carries the files of the recipe for machines without a shared file
  # system), manual pages, the Debian package (cpack's dpkg-shlibdeps step runs dpkg-dev and
  # file) and its man -w check
  parallel rsync groff-base dpkg-dev file man-db lintian
  # a Web Coverage Service that serves the grids, run as a CGI program (mapserv)
  cgi-mapserver
  # tests that trace how a program writes its lines, or delay one of its steps
  strace
  # fuzz replay
  clang libclang-rt-14-dev
  # fault tests that hold a program at one system call
  strace
  # benchmark
  hyperfine time jq
  # the test command's static build reuses the normal build's objects
  ccache
)
case "$purpose" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [build|test]" >&2; exit 2 ;;
esac
# Comma-decimal locale under which the unit tests run a second time.
test_locale="de_DE.UTF-8"

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

have_locale() { [[ $purpose != test ]] || locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; }

if [[ ${#missing[@]} -eq 0 ]] && have_locale; then
  echo "setup ($purpose): all packages present"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then
    sudo=(sudo)
  else
    echo "setup: run as root to install: ${missing[*]:-} (locale $test_locale)" >&2
    exit 1
  fi
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup ($purpose): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! have_locale; then
  echo "setup: generating locale $test_locale"
  "${sudo[@]}" sed -i -E "s/^# *($test_locale UTF-8)/\1/" /etc/locale.gen
  grep -q "^$test_locale UTF-8" /etc/locale.gen || echo "$test_locale UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen >/dev/null
fi
echo "setup ($purpose): done"
