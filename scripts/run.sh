#!/usr/bin/env bash
# Builds Tarnwell and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tarnwell
exec build/release/src/shell/tarnwell "$@"
