#!/usr/bin/env bash
# Builds the thread test alone with ThreadSanitizer (build-tsan/) and runs it:
# several threads calling the CallGate at once, with a watcher polling the
# status codes that run without the engine mutex.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TARVEX_JOBS:-$(nproc)}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TSAN=ON
cmake --build build-tsan -j "$jobs" --target robustness_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" ./build-tsan/tests/robustness_tests --gtest_filter='ThreadsTest.*'
