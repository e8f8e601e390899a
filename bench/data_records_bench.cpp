// Record benchmarks through the CallGate on a table of 56-byte records (the
// deletion flag and fields of 30, 17 and 8 bytes): ADD_RECORD_XB of
// 1,000,000 records into a new file (closed at the end, so the header write
// is included), then a sequential GET_RECORD_XB pass over all of them, and a
// PACK_RECORDS_XB of the file with every other record deleted. Files live in
// a fresh directory under $TMPDIR (else /tmp), removed at the end.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-bench --target data_records_bench && build-bench/bench/data_records_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "tarvex/tarvex.h"

namespace {

constexpr int32_t kRecords = 1000000;
constexpr uint32_t kRecordLength = 56;

std::string& directory() {
  static std::string path;
  return path;
}

void fail(benchmark::State& state, const char* what, int32_t status) {
  state.SkipWithError((std::string(what) + " failed with " + std::to_string(status)).c_str());
}

int32_t handle_call(int32_t func, int32_t handle) {
  HandlePack pack{};
  pack.func = func;
  pack.handle = handle;
  return CallGate(&pack);
}

// Creates `name` (removing an older one) and opens it.
int32_t create_and_open(const std::string& name, int32_t* handle) {
  std::remove(name.c_str());
  FieldDescriptor fields[3] = {};
  const char* names[3] = {"NAME", "CITY", "AMOUNT"};
  const uint8_t widths[3] = {30, 17, 8};
  for (int i = 0; i < 3; ++i) {
    std::strcpy(fields[i].name, names[i]);
    fields[i].type = i == 2 ? 'N' : 'C';
    fields[i].length = widths[i];
  }
  CreateDataPack create{};
  create.func = CREATE_DATA_XB;
  create.file_name = name.c_str();
  create.field_count = 3;
  create.fields = fields;
  create.version = 3;
  int32_t status = CallGate(&create);
  if (status != 0) return status;
  OpenDataPack open{};
  open.func = OPEN_DATA_XB;
  open.file_name = name.c_str();
  open.mode = 0x42;
  status = CallGate(&open);
  *handle = open.handle;
  return status;
}

// Adds kRecords records, every `deleted_every`-th one deleted (0: none).
int32_t fill(int32_t handle, int deleted_every) {
  char record[kRecordLength + 1];
  AccessPack add{};
  add.func = ADD_RECORD_XB;
  add.handle = handle;
  add.record_buffer = record;
  for (int32_t i = 0; i < kRecords; ++i) {
    std::snprintf(record, sizeof record, "%cName %-25dCity %-12d%8d",
                  deleted_every != 0 && i % deleted_every == 0 ? '*' : ' ', i, i % 1000, i);
    int32_t status = CallGate(&add);
    if (status != 0) return status;
  }
  return 0;
}

void BM_AddRecords(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    int32_t handle = 0;
    int32_t status = create_and_open(directory() + "/add.dbf", &handle);
    state.ResumeTiming();
    if (status == 0) status = fill(handle, 0);
    if (status == 0) status = handle_call(CLOSE_DATA_XB, handle);
    if (status != 0) return fail(state, "add", status);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordLength);
}

void BM_GetRecordsSequential(benchmark::State& state) {
  int32_t handle = 0;
  int32_t status = create_and_open(directory() + "/get.dbf", &handle);
  if (status == 0) status = fill(handle, 0);
  if (status != 0) return fail(state, "setup", status);
  char record[kRecordLength];
  AccessPack get{};
  get.func = GET_RECORD_XB;
  get.handle = handle;
  get.record_buffer = record;
  for (auto _ : state) {
    for (int32_t i = 1; i <= kRecords; ++i) {
      get.record = i;
      status = CallGate(&get);
      if (status != 0) return fail(state, "get", status);
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordLength);
  (void)handle_call(CLOSE_DATA_XB, handle);
}

void BM_PackHalfDeleted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    int32_t handle = 0;
    int32_t status = create_and_open(directory() + "/pack.dbf", &handle);
    if (status == 0) status = fill(handle, 2);
    state.ResumeTiming();
    if (status == 0) status = handle_call(PACK_RECORDS_XB, handle);
    if (status == 0) status = handle_call(CLOSE_DATA_XB, handle);
    if (status != 0) return fail(state, "pack", status);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_AddRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GetRecordsSequential)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackHalfDeleted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tarvex::bench::run_benchmarks(argc, argv, "tarvex-bench", &directory());
}
