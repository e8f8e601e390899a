// Memo benchmarks through the CallGate, on a table with version byte 0x8B
// and 512-byte memo blocks: ADD_MEMO_XB of 100,000 memos of 100 bytes, then
// 100,000 random reads (GET_MEMO_SIZE_XB + GET_MEMO_XB), 100,000 random
// in-place updates, 50,000 delete + add pairs (reusing freed runs), and
// 2,000 updates that grow a memo past its block (moves; each leaves a
// one-block run in the free chain that the next move must walk past, so
// this one is quadratic by the format's design). Files live in a
// fresh directory under $TMPDIR (else /tmp), removed at the end.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-bench --target memo_bench && build-bench/bench/memo_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "tarvex/tarvex.h"

namespace {

constexpr int kMemos = 100000;
constexpr int kReads = 100000;
constexpr int kUpdates = 100000;
constexpr int kChurn = 50000;
constexpr int kMoves = 2000;
constexpr uint32_t kLength = 100;

struct Bench {
  std::string directory;
  int32_t handle = 0;
  std::vector<uint32_t> memos;
  std::string text = std::string(4 * kLength, 'x');
};

Bench& bench() {
  static Bench state;
  return state;
}

void fail(benchmark::State& state, const char* what, int32_t status) {
  state.SkipWithError((std::string(what) + " failed with " + std::to_string(status)).c_str());
}

MemoPack pack(int32_t func, uint32_t memo = 0) {
  MemoPack p{};
  p.func = func;
  p.handle = bench().handle;
  p.memo = memo;
  return p;
}

int32_t open_table(Bench& b) {
  FieldDescriptor notes = tarvex::bench::field("NOTES", 'M', 10);
  return tarvex::bench::create_table(b.directory, "memo.dbf", &notes, 1, 0x8B, &b.handle);
}

void BM_AddMemos(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    if (int32_t status = open_table(b)) return fail(state, "CREATE/OPEN_DATA_XB", status);
    state.ResumeTiming();
    MemoPack p = pack(ADD_MEMO_XB);
    p.buffer = b.text.data();
    p.count = kLength;
    for (int i = 0; i < kMemos; ++i) {
      if (int32_t status = CallGate(&p)) return fail(state, "ADD_MEMO_XB", status);
      b.memos.push_back(p.memo);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMemos);
}

void BM_GetMemos(benchmark::State& state) {
  Bench& b = bench();
  std::mt19937 random(1);
  char buffer[4 * kLength];
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      const uint32_t memo = b.memos[random() % b.memos.size()];
      MemoPack size = pack(GET_MEMO_SIZE_XB, memo);
      if (int32_t status = CallGate(&size)) return fail(state, "GET_MEMO_SIZE_XB", status);
      MemoPack get = pack(GET_MEMO_XB, memo);
      get.buffer = buffer;
      get.count = size.count;
      if (int32_t status = CallGate(&get)) return fail(state, "GET_MEMO_XB", status);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_UpdateInPlace(benchmark::State& state) {
  Bench& b = bench();
  std::mt19937 random(2);
  for (auto _ : state) {
    for (int i = 0; i < kUpdates; ++i) {
      MemoPack p = pack(UPDATE_MEMO_XB, b.memos[random() % b.memos.size()]);
      p.buffer = b.text.data();
      p.offset = 10;
      p.count = 50;
      if (int32_t status = CallGate(&p)) return fail(state, "UPDATE_MEMO_XB", status);
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

void BM_DeleteAndAdd(benchmark::State& state) {
  Bench& b = bench();
  std::mt19937 random(3);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) {
      uint32_t& slot = b.memos[random() % b.memos.size()];
      MemoPack del = pack(DELETE_MEMO_XB, slot);
      if (int32_t status = CallGate(&del)) return fail(state, "DELETE_MEMO_XB", status);
      MemoPack add = pack(ADD_MEMO_XB);
      add.buffer = b.text.data();
      add.count = kLength;
      if (int32_t status = CallGate(&add)) return fail(state, "ADD_MEMO_XB", status);
      slot = add.memo;
    }
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}

void BM_GrowAndMove(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) {
      uint32_t& slot = b.memos[i];
      MemoPack p = pack(UPDATE_MEMO_XB, slot);
      p.buffer = b.text.data();
      p.offset = 500;  // past the first block: the memo moves
      p.count = 100;
      if (int32_t status = CallGate(&p)) return fail(state, "UPDATE_MEMO_XB", status);
      slot = p.memo;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
}

BENCHMARK(BM_AddMemos)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMemos)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateInPlace)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAndAdd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowAndMove)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tarvex::bench::run_benchmarks(argc, argv, "memo-bench", &bench().directory);
}
