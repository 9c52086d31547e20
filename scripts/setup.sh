#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Quick when all is there.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libtiff-dev libgeotiff-dev libproj-dev libhdfeos-dev libgctp-dev libhdf4-alt-dev libtirpc-dev
  libgtest-dev
  gdal-bin hdf4-tools binutils locales
  clang libclang-rt-14-dev
  hyperfine time jq
)
# Comma-decimal locale under which the unit tests run a second time.
test_locale="de_DE.UTF-8"

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

have_locale() { locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; }

if [[ ${#missing[@]} -eq 0 ]] && have_locale; then
  echo "setup: all packages present"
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
  echo "setup: installing ${missing[*]}"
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
echo "setup: done"
