#!/usr/bin/env bash
# Builds and runs every test twice: a normal build in build/ and an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/. Both
# configurations always run; the script fails if either failed. The tests are
# switched on explicitly, since the demonstration's build in build/ turns them off.
# TARVEX_JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TARVEX_JOBS:-$(nproc)}"
failed=()

run_configuration() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" -j "$jobs" &&
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_configuration build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_SANITIZE=OFF -DTARVEX_TESTS=ON || failed+=(build)
run_configuration build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_TESTS=ON || failed+=(build-asan)

if ((${#failed[@]} > 0)); then
  echo "run_tests: failed in ${failed[*]}" >&2
  exit 1
fi
echo "run_tests: every test passed in build and build-asan"
