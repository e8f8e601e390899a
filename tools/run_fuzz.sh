#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each for a bounded time,
# starting from its seed corpus (files the engine makes), what earlier runs
# kept in build-fuzz/corpus/<target>/, and the committed regression inputs in
# fuzz/regressions/<target>/.
#
#   TARVEX_FUZZ_SECONDS  seconds per target (default 60)
#   TARVEX_FUZZ_TARGETS  targets to run (default: dbf ix3 dbt expression)
#   TARVEX_JOBS          build parallelism (default: the number of processors)
#
# A finding stops the script with the failing input saved under
# build-fuzz/findings/<target>/; commit it to fuzz/regressions/<target>/ with
# the fix, and the robustness tests replay it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${TARVEX_FUZZ_SECONDS:-60}"
targets=(${TARVEX_FUZZ_TARGETS:-dbf ix3 dbt expression})
jobs="${TARVEX_JOBS:-$(nproc)}"
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_FUZZ=ON -DTARVEX_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
summary=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings" "fuzz/regressions/$target"
  TARVEX_FUZZ_SEEDS="$corpus" "$program"
  log="$build/fuzz_$target.log"
  status=0
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "fuzz/regressions/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  edges=$(grep -oE 'Loaded 1 modules +\([0-9]+ inline 8-bit counters' "$log" | grep -oE '[0-9]+ inline' || true)
  summary+=("fuzz $target: ${runs:-?} executions in ${seconds} s, ${coverage:-no coverage line} of ${edges%% *} edges, $(ls "$corpus" | wc -l) corpus inputs")
  if ((status != 0)); then
    tail -n 60 "$log"
    echo "fuzz $target: finding (exit $status); input saved in $findings/" >&2
    exit 1
  fi
done
printf '%s\n' "${summary[@]}"
