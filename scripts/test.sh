#!/usr/bin/env bash
# Builds Tarnwell and runs every test: once normally, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the engine and end-to-end tests once more under ThreadSanitizer.
# The benchmarks are built in the normal build but not run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 900
}

build build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The desktop test of the whole sign-in chain runs build/demo's tarnwell against the fake server.
scripts/demo.sh --build-only
run_tests build/normal

build build/asan -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=address,undefined -DTARNWELL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan

build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_SANITIZE=thread \
  -DTARNWELL_CONCURRENCY_TESTS_ONLY=ON -DTARNWELL_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  run_tests build/tsan
echo "All tests passed."
