// INSERT_XB and UPDATE_XB through the CallGate: 1,000,000 rows inserted one
// row per call into a data file with two indexes (SSN, and the expression
// SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)), then every row updated with a changed
// key in both indexes. Record i (from 0): SSN "46599" + (i mod 10000, 4
// digits) made unique by the row number, LNAME (i div 10000, 4 digits) +
// "LastNameNum", FNAME "YourFirstName", HIRED "19950527", DEPT "MIS".
// TARVEX_BENCH_ROWS overrides the row count. Files live in a fresh directory
// under $TMPDIR (else /tmp), removed at the end.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-bench --target composite_bench && build-bench/bench/composite_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "tarvex/tarvex.h"

namespace {

constexpr uint32_t kRecordLength = 56;

struct State {
  std::string directory;
  int32_t data = 0, by_ssn = 0, by_name = 0;
  uint32_t rows = 1000000;
};

State& state() {
  static State s;
  return s;
}

// Row i: SSN is 9 digits unique per row; the name key changes with `round`.
void make_record(uint32_t i, uint32_t round, char* record) {
  char text[96];
  std::snprintf(text, sizeof text, " %09u%04uLastNameNumYourFirstName19950527MIS       ",
                465990000u + i + round * 100000000u, i / 10000u + round * 5000u);
  std::memcpy(record, text, kRecordLength);
}

int32_t open_index(const std::string& name, const char* expression, int32_t* handle) {
  State& s = state();
  CreateIndexPack create{};
  create.func = CREATE_INDEX_XB;
  create.name = name.c_str();
  create.expression = expression;
  create.data_handle = s.data;
  create.key_flags = 1;
  create.node_size = 512;
  if (int32_t status = CallGate(&create)) return status;
  OpenIndexPack open{};
  open.func = OPEN_INDEX_XB;
  open.name = name.c_str();
  open.mode = 0x42;
  open.data_handle = s.data;
  int32_t status = CallGate(&open);
  *handle = open.handle;
  return status;
}

int32_t set_up() {
  State& s = state();
  if (const char* rows = std::getenv("TARVEX_BENCH_ROWS")) s.rows = uint32_t(std::atoi(rows));
  if (!tarvex::bench::start_engine("insert-bench", &s.directory)) return -1;
  if (int32_t status = tarvex::bench::create_employee_table(s.directory, &s.data)) return status;
  if (int32_t status = open_index(s.directory + "/ssn.ix3", "SSN", &s.by_ssn)) return status;
  return open_index(s.directory + "/name.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", &s.by_name);
}

// Two packs over one row: the SSN index adds the record, the name index keys it.
void chain(AccessPack* packs, int32_t func, char* record, uint8_t (*keys)[64]) {
  State& s = state();
  packs[0] = AccessPack{func, 0, s.by_ssn, 0, record, keys[0], &packs[1]};
  packs[1] =
      AccessPack{func, 0, s.by_name, func == INSERT_XB ? INT32_MIN : 0, record, keys[1], nullptr};
}

void BM_InsertRows(benchmark::State& bm) {
  State& s = state();
  char record[kRecordLength];
  uint8_t keys[2][64];
  AccessPack packs[2];
  for (auto _ : bm) {
    for (uint32_t i = 0; i < s.rows; ++i) {
      make_record(i, 0, record);
      chain(packs, INSERT_XB, record, keys);
      if (CallGate(packs) != 0) {
        bm.SkipWithError("INSERT_XB failed");
        return;
      }
    }
  }
  bm.counters["rows"] = s.rows;
  bm.counters["us_per_row"] =
      benchmark::Counter(double(s.rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UpdateEveryKey(benchmark::State& bm) {
  State& s = state();
  char record[kRecordLength];
  uint8_t keys[2][64];
  AccessPack packs[2];
  for (auto _ : bm) {
    for (uint32_t i = 0; i < s.rows; ++i) {
      make_record(i, 1, record);  // round 1: a new SSN and a new name key
      chain(packs, UPDATE_XB, record, keys);
      packs[0].record = packs[1].record = int32_t(i + 1);
      if (CallGate(packs) != 0) {
        bm.SkipWithError("UPDATE_XB failed");
        return;
      }
    }
  }
  bm.counters["rows"] = s.rows;
}

BENCHMARK(BM_InsertRows)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UpdateEveryKey)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (int32_t status = set_up()) {
    std::fprintf(stderr, "set-up failed: %d\n", status);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tarvex::bench::stop_engine(state().directory);
  return 0;
}
