#!/usr/bin/env bash
# The thread tests under the sanitizers: several threads calling the CallGate
# at once with a watcher polling the codes that run without the engine mutex
# (ThreadsTest), and status polling beside closes and shutdowns, a shutdown
# while other threads wait for the mutex, callbacks that try to close files
# or stop the engine (ThreadSafetyTest). ThreadSanitizer: a build of its own
# (build-tsan/). AddressSanitizer: the build-asan/ tree of run_tests.sh, the
# tests repeated, since a use of freed memory shows only when a race is lost.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TARVEX_JOBS:-$(nproc)}"
filter='ThreadsTest.*:ThreadSafetyTest.*'

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TSAN=ON
cmake --build build-tsan -j "$jobs" --target robustness_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  ./build-tsan/tests/robustness_tests --gtest_filter="$filter"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON
cmake --build build-asan -j "$jobs" --target robustness_tests
./build-asan/tests/robustness_tests --gtest_filter="$filter" --gtest_repeat=5
