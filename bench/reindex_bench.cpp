// REINDEX_XB benchmarks through the CallGate: the rebuild of an index with
// the 8-byte key SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4) over 1,000,000 records of
// 56 bytes, with the default work buffer (144 KB: 128 runs) and with 300 KB
// (62 runs). The same rebuilds once more with the merge's own block refused
// (the winner tree and the read-ahead area), so that the merge chooses by
// the linear scan and reads every run buffer load itself, which gives the
// same file, to show what the block saves.
//
// Record i (from 0): SSN "46599" + (i mod 10000, 4 digits), LNAME
// (i div 10000, 4 digits) + "LastNameNum", FNAME "YourFirstName", HIRED
// "19950527", DEPT "MIS". The files live in a fresh directory under $TMPDIR
// (else /tmp), removed at the end.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-bench --target reindex_bench && build-bench/bench/reindex_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "ops/reindex_plan.h"
#include "platform/builtins.h"
#include "tarvex/tarvex.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kRecordLength = 56;
constexpr uint32_t kKeyLength = 8;
constexpr uint32_t kNodeSize = 512;

struct Bench {
  std::string directory;
  int32_t data_handle = 0;
  int32_t index_handle = 0;
  uint32_t refused_size = 0;  // allocations of this size fail (0: none)
};

Bench& bench() {
  static Bench state;
  return state;
}

void set_sysvar(uint32_t item, intptr_t value) {
  SysvarPack pack{};
  pack.func = SET_SYSVARS_XB;
  pack.item = item;
  pack.value = value;
  CallGate(&pack);
}

int32_t build_files() {
  Bench& b = bench();
  if (!tarvex::bench::start_engine("reindex-bench", &b.directory)) return -1;
  set_sysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(b.directory.c_str()));

  if (int32_t status = tarvex::bench::create_employee_table(b.directory, &b.data_handle)) {
    return status;
  }

  char record[kRecordLength + 1];
  AccessPack add{};
  add.func = ADD_RECORD_XB;
  add.handle = b.data_handle;
  add.record_buffer = record;
  for (uint32_t i = 0; i < kRecords; ++i) {
    std::snprintf(record, sizeof record, " 46599%04u%04uLastNameNumYourFirstName19950527MIS       ",
                  i % 10000, i / 10000);
    if (int32_t status = CallGate(&add)) return status;
  }

  const std::string index_name = b.directory + "/emp.ix3";
  CreateIndexPack index{};
  index.func = CREATE_INDEX_XB;
  index.name = index_name.c_str();
  index.expression = "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)";
  index.data_handle = b.data_handle;
  index.key_flags = 1;
  index.node_size = kNodeSize;
  if (int32_t status = CallGate(&index)) return status;
  OpenIndexPack open_index{};
  open_index.func = OPEN_INDEX_XB;
  open_index.name = index_name.c_str();
  open_index.mode = TX_MODE_READ_WRITE;
  open_index.data_handle = b.data_handle;
  if (int32_t status = CallGate(&open_index)) return status;
  b.index_handle = open_index.handle;
  return 0;
}

// Passes every allocation to the built-in routine except those of the
// refused size: the merge's own block, which the merge then does without.
int32_t refusing_allocate(uint32_t size, void** address) {
  if (size == bench().refused_size) return TX_NO_MEMORY;
  return tarvex::builtin::allocate(size, address);
}

void BM_Reindex(benchmark::State& state) {
  Bench& b = bench();
  const auto buffer = static_cast<uint32_t>(state.range(0));
  const bool scan = state.range(1) != 0;
  set_sysvar(TX_SYSVAR_REINDEX_BUFFER, buffer);
  tarvex::ReindexPlan plan{};
  if (tarvex::plan_reindex(tarvex::reindex_buffer_size(buffer), kRecords, kRecordLength, kKeyLength,
                           kNodeSize, &plan) != 0) {
    return state.SkipWithError("no plan");
  }
  b.refused_size = scan ? tarvex::reindex_merge_memory(plan.run_count) : 0;
  SysvarPack vector{};
  vector.func = SET_VECTORS_XB;
  vector.item = TX_VEC_ALLOCATE;
  vector.value = scan ? reinterpret_cast<intptr_t>(&refusing_allocate) : 0;
  CallGate(&vector);
  for (auto _ : state) {
    AccessPack pack{};
    pack.func = REINDEX_XB;
    pack.handle = b.index_handle;
    if (CallGate(&pack) != 0) {
      return state.SkipWithError(("REINDEX_XB failed with " + std::to_string(pack.status)).c_str());
    }
  }
  vector.value = 0;
  CallGate(&vector);
  state.counters["runs"] = plan.run_count;
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Reindex)
    ->ArgNames({"buffer", "scan"})
    ->Args({0, 0})
    ->Args({307200, 0})
    ->Args({0, 1})
    ->Args({307200, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (int32_t status = build_files()) {
    std::fprintf(stderr, "setting up the files failed with %d\n", status);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tarvex::bench::stop_engine(bench().directory);
  return 0;
}
