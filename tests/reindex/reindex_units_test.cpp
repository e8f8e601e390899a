// The rebuild's internal units on their own: the sizes of the sort and the
// merge, the run sort, and the two ways of choosing the merge's winner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ops/reindex_plan.h"
#include "ops/reindex_select.h"
#include "ops/reindex_sort.h"
#include "tarvex/tarvex.h"

namespace tarvex {
namespace {

TEST(ReindexPlan, BufferSizeSetting) {
  EXPECT_EQ(147456u, reindex_buffer_size(0));
  EXPECT_EQ(98304u, reindex_buffer_size(100000));
  EXPECT_EQ(49152u, reindex_buffer_size(1000));
  EXPECT_EQ(49152u, reindex_buffer_size(49152 + 4095));
  EXPECT_EQ(307200u, reindex_buffer_size(307200));
}

TEST(ReindexPlan, FillFromPercentage) {
  EXPECT_EQ(31u, reindex_fill(31, 100));
  EXPECT_EQ(31u, reindex_fill(31, 250));
  EXPECT_EQ(15u, reindex_fill(31, 50));
  EXPECT_EQ(1u, reindex_fill(31, 5));
  EXPECT_EQ(0u, reindex_fill(31, 0));
  EXPECT_EQ(0u, reindex_fill(31, -20));
}

TEST(ReindexPlan, DefaultBufferMillionRecords) {
  // W = 146432, S = 97536; 56-byte records, 8-byte keys (12-byte slots).
  ReindexPlan plan{};
  ASSERT_EQ(0, plan_reindex(147456, 1000000, 56, 8, 512, &plan));
  EXPECT_EQ(146432u, plan.work_area);
  EXPECT_EQ(97536u, plan.sort_area);
  EXPECT_EQ(870u, plan.records_per_read);
  EXPECT_EQ(9u, plan.reads_per_run);
  EXPECT_EQ(7830u, plan.run_slots);
  EXPECT_EQ(128u, plan.run_count);
  // Merge: 1024 bytes of run table, two key buffers, then
  // A = floor(2 * 145152 / 3 / 512) = 189 nodes, input area
  // (145152 - 96768) rounded to 48384, b = 48384 / 128 / 12 = 31.
  EXPECT_EQ(1024u, plan.high_key_at);
  EXPECT_EQ(1152u, plan.previous_key_at);
  EXPECT_EQ(1280u, plan.node_area_at);
  EXPECT_EQ(189u, plan.node_area_nodes);
  EXPECT_EQ(1280u + 189 * 512, plan.input_area_at);
  EXPECT_EQ(31u, plan.run_buffer_slots);
}

TEST(ReindexPlan, Refusals) {
  ReindexPlan plan{};
  // A record longer than half the sort area (S = 32000 at the minimum).
  EXPECT_EQ(TX_REINDEX_BUFFER_SMALL, plan_reindex(49152, 1, 16001, 8, 512, &plan));
  EXPECT_EQ(0, plan_reindex(49152, 1, 16000, 8, 512, &plan));
  // One read of 2 records of 16000 bytes, but room for 469 slots of 68 bytes:
  // fine; records of 100 bytes with 64-byte keys: r = 160, c = 469, q = 2.
  EXPECT_EQ(0, plan_reindex(49152, 1000, 100, 64, 512, &plan));
  EXPECT_EQ(2u, plan.reads_per_run);
  // 65536 runs or more.
  EXPECT_EQ(TX_REINDEX_TOO_MANY_RUNS, plan_reindex(49152, 0xFFFFFFFF, 10, 8, 512, &plan));
  // Many runs at the minimum buffer: the run table and one slot per run no
  // longer fit beside a node.
  EXPECT_EQ(TX_REINDEX_LAYOUT, plan_reindex(49152, 20000000, 10, 8, 2048, &plan));
  EXPECT_EQ(TX_RECORD_LENGTH_ZERO, plan_reindex(49152, 10, 0, 8, 512, &plan));
}

// Slots of an 8-byte key and a record number; compares read the key only.
struct Slots {
  static constexpr uint32_t kSize = 12;
  std::vector<uint8_t> bytes;
  explicit Slots(const std::vector<uint64_t>& keys) : bytes((keys.size() + 1) * kSize) {
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t* slot = bytes.data() + (i + 1) * kSize;
      for (int b = 0; b < 8; ++b) slot[b] = uint8_t(keys[i] >> (56 - 8 * b));
      std::memcpy(slot + 8, &i, 4);
    }
  }
  uint64_t key(size_t i) const {
    uint64_t k = 0;
    for (int b = 0; b < 8; ++b) k = k << 8 | bytes[(i + 1) * kSize + b];
    return k;
  }
};

int compare8(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8); }

TEST(ReindexSort, SortsLikeTheStandardSort) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (uint32_t n : {0u, 1u, 2u, 3u, 17u, 1000u, 20000u}) {
    for (uint64_t spread : {uint64_t(3), uint64_t(1) << 40}) {
      std::vector<uint64_t> keys(n);
      for (uint64_t& k : keys) k = random() % spread;
      Slots slots(keys);
      sort_run(slots.bytes.data(), n, Slots::kSize, compare8);
      std::vector<uint64_t> expected = keys;
      std::sort(expected.begin(), expected.end());
      std::vector<uint64_t> sorted(n);
      std::vector<uint32_t> records;
      for (uint32_t i = 0; i < n; ++i) {
        sorted[i] = slots.key(i);
        uint32_t record;
        std::memcpy(&record, slots.bytes.data() + (i + 1) * Slots::kSize + 8, 4);
        records.push_back(record);
        EXPECT_EQ(keys[record], sorted[i]) << "a slot lost its record number";
      }
      EXPECT_EQ(expected, sorted) << "n " << n << " spread " << spread;
      std::sort(records.begin(), records.end());
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(i, records[i]);
    }
  }
}

TEST(ReindexSort, OrderedAndReversedRuns) {
  std::vector<uint64_t> up(5000), down(5000);
  for (uint32_t i = 0; i < 5000; ++i) up[i] = i, down[i] = 5000 - i;
  for (auto* keys : {&up, &down}) {
    Slots slots(*keys);
    sort_run(slots.bytes.data(), 5000, Slots::kSize, compare8);
    for (uint32_t i = 1; i < 5000; ++i) ASSERT_LT(slots.key(i - 1), slots.key(i));
  }
}

TEST(ReindexSort, InconsistentRoutineStaysInsideTheRun) {
  // A routine that orders nothing consistently must not make the sort read
  // or write outside the run (run under the sanitizers).
  std::vector<uint64_t> keys(3000, 7);
  Slots slots(keys);
  std::vector<uint8_t> guarded(slots.bytes);
  guarded.resize(guarded.size() + 64, 0xEE);
  int calls = 0;
  sort_run(guarded.data(), 3000, Slots::kSize,
           [&calls](const uint8_t*, const uint8_t*) { return (calls++ % 3) - 1; });
  for (size_t i = slots.bytes.size(); i < guarded.size(); ++i) ASSERT_EQ(0xEE, guarded[i]);
}

// Merges `runs` (each sorted) with one of the two choices and returns the
// sequence of (run, position) taken.
std::vector<std::pair<uint32_t, uint32_t>> merge(const std::vector<std::vector<uint8_t>>& runs,
                                                 bool tree) {
  std::vector<uint32_t> at(runs.size(), 0);
  auto head = [&](uint32_t run) -> const uint8_t* {
    return at[run] < runs[run].size() ? &runs[run][at[run]] : nullptr;
  };
  auto compare = [](const uint8_t* a, const uint8_t* b) { return int(*a) - int(*b); };
  std::vector<uint32_t> nodes(WinnerTree::bytes_for(uint32_t(runs.size())) / 4);
  WinnerTree winners;
  if (tree) winners.build(nodes.data(), uint32_t(runs.size()), head, compare);
  std::vector<std::pair<uint32_t, uint32_t>> taken;
  for (;;) {
    const uint32_t run =
        tree ? winners.winner() : scan_for_winner(uint32_t(runs.size()), head, compare);
    if (run == kNoRun) break;
    taken.emplace_back(run, at[run]++);
    if (tree) winners.replay(run, head, compare);
  }
  return taken;
}

// Runs of three shapes: random keys with many ties (some runs empty); keys
// in order, so that the runs drain one after another (long wins of one run,
// cut short where the next run's first key equals the last one's); and
// every run the same, so that each key is tied across all runs.
enum class Shape { kRandom, kInOrder, kSame };

std::vector<std::vector<uint8_t>> make_runs(Shape shape, uint32_t count, std::mt19937& random) {
  std::vector<std::vector<uint8_t>> runs(count);
  const uint32_t length = count > 0 ? 240 / count : 0;
  for (uint32_t r = 0; r < count; ++r) {
    auto& run = runs[r];
    switch (shape) {
      case Shape::kRandom:
        run.resize(random() % 40);
        for (uint8_t& k : run) k = uint8_t(random() % 10);
        std::sort(run.begin(), run.end());
        break;
      case Shape::kInOrder:
        for (uint32_t i = 0; i <= length; ++i) run.push_back(uint8_t(r * length + i));
        break;
      case Shape::kSame:
        for (uint32_t i = 0; i < 12; ++i) run.push_back(uint8_t(i / 3));
        break;
    }
  }
  return runs;
}

TEST(ReindexSelect, WinnerTreeChoosesAsTheScan) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (Shape shape : {Shape::kRandom, Shape::kInOrder, Shape::kSame}) {
    for (uint32_t count : {1u, 2u, 3u, 8u, 13u, 64u, 100u}) {
      const auto runs = make_runs(shape, count, random);
      size_t total = 0;
      for (const auto& run : runs) total += run.size();
      const auto scanned = merge(runs, false);
      EXPECT_EQ(total, scanned.size());
      EXPECT_EQ(scanned, merge(runs, true)) << count << " runs, shape " << int(shape);
      for (size_t i = 1; i < scanned.size(); ++i) {
        const uint8_t a = runs[scanned[i - 1].first][scanned[i - 1].second];
        const uint8_t b = runs[scanned[i].first][scanned[i].second];
        ASSERT_TRUE(a < b || (a == b && scanned[i - 1].first <= scanned[i].first));
      }
    }
  }
}

}  // namespace
}  // namespace tarvex
