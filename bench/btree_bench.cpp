// B-tree benchmarks through the CallGate: STORE_KEY_XB of 1,000,000 random
// 8-byte keys into an index of 512-byte nodes, then 100,000 random
// EQUAL_KEY_XB, a FIRST/NEXT walk and a LAST/PREV walk over the whole index.
// The index has no data file; it lives in a fresh directory under $TMPDIR
// (else /tmp), removed at the end.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-bench --target btree_bench && build-bench/bench/btree_bench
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

constexpr int kKeys = 1000000;
constexpr int kSearches = 100000;

// Shared by all four benchmarks. The equal-key and walk benchmarks read the handle and keys that
// BM_StoreRandomKeys leaves here, so they rely on it running first, in registration order.
struct Bench {
  std::string directory;
  std::string index_name;
  int32_t handle = 0;
  std::vector<uint64_t> keys;  // 8-byte keys, as stored
};

// A function-local static, built on first use, so main can hand &bench().directory to
// run_benchmarks before any benchmark runs.
Bench& bench() {
  static Bench state;
  return state;
}

void fail(benchmark::State& state, const char* what, int32_t status) {
  state.SkipWithError((std::string(what) + " failed with " + std::to_string(status)).c_str());
}

void BM_StoreRandomKeys(benchmark::State& state) {
  Bench& b = bench();
  // A fixed seed, so every run of the program stores the same keys.
  std::mt19937_64 random(1);
  b.keys.resize(kKeys);
  for (uint64_t& k : b.keys) k = random();
  for (auto _ : state) {
    // Creating and opening the index are left out of the timing; only the STORE_KEY_XB calls are
    // measured.
    state.PauseTiming();
    // The name carries the handle left by the previous pass (0 on the first, giving keys0.ix3), so
    // another iteration would create a different file.
    const std::string name = b.directory + "/keys" + std::to_string(b.handle) + ".ix3";
    CreateIndexPack create{};
    create.func = CREATE_INDEX_XB;
    create.name = name.c_str();
    create.expression = "";
    create.data_handle = -1;
    // << binds tighter than |, so this is 1 | (8 << TX_KEY_LENGTH_SHIFT): a key length of 8, the
    // size of each uint64_t key passed by address.
    create.key_flags = 1 | 8 << TX_KEY_LENGTH_SHIFT;
    create.node_size = 512;
    if (int32_t status = CallGate(&create)) return fail(state, "CREATE_INDEX_XB", status);
    OpenIndexPack open{};
    open.func = OPEN_INDEX_XB;
    open.name = name.c_str();
    open.mode = TX_MODE_READ_WRITE;
    open.data_handle = -1;
    if (int32_t status = CallGate(&open)) return fail(state, "OPEN_INDEX_XB", status);
    b.handle = open.handle;
    b.index_name = name;
    state.ResumeTiming();
    AccessPack pack{};
    pack.func = STORE_KEY_XB;
    pack.handle = b.handle;
    for (int i = 0; i < kKeys; ++i) {
      // Record numbers 1..kKeys go in with the keys; there is no data file behind them.
      pack.record = i + 1;
      pack.key_buffer = &b.keys[i];
      if (int32_t status = CallGate(&pack)) return fail(state, "STORE_KEY_XB", status);
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_EqualRandomKeys(benchmark::State& state) {
  Bench& b = bench();
  // Every sought key is taken from the stored ones, so each EQUAL_KEY_XB is expected to return 0,
  // and any other status ends the benchmark.
  std::mt19937 random(2);
  std::uniform_int_distribution<int> pick(0, kKeys - 1);
  std::vector<uint64_t> sought(kSearches);
  for (uint64_t& k : sought) k = b.keys[pick(random)];
  for (auto _ : state) {
    AccessPack pack{};
    pack.func = EQUAL_KEY_XB;
    pack.handle = b.handle;
    for (uint64_t& k : sought) {
      pack.key_buffer = &k;
      if (int32_t status = CallGate(&pack)) return fail(state, "EQUAL_KEY_XB", status);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSearches);
}

void walk(benchmark::State& state, int32_t start, int32_t step, int32_t end_status) {
  Bench& b = bench();
  // Receives each key the walk visits; 64 bytes is more than the 8-byte keys need.
  uint8_t key[64];
  int64_t seen = 0;
  for (auto _ : state) {
    AccessPack pack{};
    pack.func = start;
    pack.handle = b.handle;
    pack.key_buffer = key;
    int32_t status = CallGate(&pack);
    // The first call uses `start`; after each success the pack switches to `step`. Each 0 status
    // counts one key, and the first nonzero status ends the pass.
    for (; status == 0; status = CallGate(&pack)) {
      pack.func = step;
      ++seen;
    }
    if (status != end_status) return fail(state, "walk", status);
  }
  // `seen` adds up over all iterations, so with 3 iterations it must be 3,000,000. A shortfall is
  // reported with the count in the status slot.
  if (seen != int64_t(state.iterations()) * kKeys) {
    return fail(state, "walk count", int32_t(seen));
  }
  state.SetItemsProcessed(seen);
}

void BM_WalkForward(benchmark::State& state) {
  walk(state, FIRST_KEY_XB, NEXT_KEY_XB, TX_END_OF_INDEX);
}
void BM_WalkBackward(benchmark::State& state) {
  walk(state, LAST_KEY_XB, PREV_KEY_XB, TX_TOP_OF_INDEX);
}

// A single iteration, because this pass builds the index that the other benchmarks reuse.
BENCHMARK(BM_StoreRandomKeys)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualRandomKeys)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkForward)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkBackward)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tarvex::bench::run_benchmarks(argc, argv, "btree-bench", &bench().directory);
}
