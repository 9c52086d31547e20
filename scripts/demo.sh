#!/usr/bin/env bash
# Sets everything up, builds, and runs the pipeline on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [[ ! -x build/rastdump/rastdump || ! -x build/gridload/gridload ]]; then
  echo "demo: the library is built; the rastdump and gridload programs are not part of the tree yet."
  exit 0
fi
