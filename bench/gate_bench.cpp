// CallGate round trips: PROBE_ENGINE_XB, which runs nothing but takes and
// releases the engine mutex, and QUERY_SYSVARS_XB, one of the codes that run
// without it. What is left is the gate's own cost per call.
//
//   cmake --build build --target gate_bench && build/bench/gate_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench_engine.h"
#include "tarvex/tarvex.h"

namespace {

void BM_MutexCall(benchmark::State& state) {
  PackHead probe{PROBE_ENGINE_XB, 0};
  for (auto _ : state) {
    if (CallGate(&probe) != 0) {
      state.SkipWithError("PROBE_ENGINE_XB failed");
      return;
    }
  }
}
BENCHMARK(BM_MutexCall);

void BM_MutexFreeCall(benchmark::State& state) {
  SysvarPack query{};
  query.func = QUERY_SYSVARS_XB;
  query.item = TX_SYSVAR_999;
  for (auto _ : state) {
    if (CallGate(&query) != 0) {
      state.SkipWithError("QUERY_SYSVARS_XB failed");
      return;
    }
    benchmark::DoNotOptimize(query.value);
  }
}
BENCHMARK(BM_MutexFreeCall);

}  // namespace

int main(int argc, char** argv) {
  std::string directory;
  return tarvex::bench::run_benchmarks(argc, argv, "tarvex-gate-bench", &directory);
}
