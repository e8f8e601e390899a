// The comparison against SQLite and LMDB at a small size: every workload
// runs and passes its checks on every system, the checks catch a wrong
// result, and the table names the fastest peer.
#include <gtest/gtest.h>
#include <stdio.h>  // open_memstream

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compare_table.h"
#include "support/engine_test.h"

namespace {

using compare::DataSets;
using compare::kKeyLength;
using compare::kRecordLength;

constexpr uint32_t kRows = 2000;
constexpr uint32_t kProbes = 300;

TEST(CompareSmoke, EveryWorkloadRunsAndPassesItsChecks) {
  tarvex::test::TempDir dir;
  compare::Options options;
  options.rows = kRows;
  options.probes = kProbes;
  options.runs = 1;
  options.directory = dir.path();
  compare::Table table;
  std::string failure;
  ASSERT_TRUE(compare::RunComparison(options, table, failure)) << failure;
  for (int system = 0; system < compare::kSystemCount; ++system) {
    for (int w = 0; w < compare::kWorkloadCount; ++w) {
      EXPECT_GT(table.seconds[system][w], 0)
          << compare::kSystemNames[system] << " " << compare::kWorkloadLabels[w];
    }
  }
}

// The anchor rows are the bulk-load rows, block by block in ascending order,
// each block (the last one shorter) in disorder.
TEST(CompareSmoke, AnchorRowsAscendBlockByBlockInDisorder) {
  const uint32_t rows = 2 * compare::kAnchorBlock + 500;
  const DataSets data = compare::MakeDataSets(rows, 1);
  EXPECT_EQ(data.ordered_keys_sorted, data.anchor_keys_sorted);
  for (uint32_t start = 0; start < rows; start += compare::kAnchorBlock) {
    SCOPED_TRACE("block at row " + std::to_string(start));
    const uint32_t size = std::min(compare::kAnchorBlock, rows - start);
    std::vector<std::string> block, expected;
    bool ascending = true;
    for (uint32_t i = start; i < start + size; ++i) {
      block.emplace_back(data.anchor.record(i), kRecordLength);
      expected.emplace_back(data.ordered.record(i), kRecordLength);
      ascending &= i == start || block[i - start - 1] < block[i - start];
    }
    EXPECT_FALSE(ascending);
    std::sort(block.begin(), block.end());
    EXPECT_EQ(expected, block);  // the bulk-load rows are in key order
  }
}

// Each case spoils one expectation; both systems must then report a failed
// check instead of a time.
TEST(CompareSmoke, ChecksCatchWrongResults) {
  const DataSets good = compare::MakeDataSets(kRows, kProbes);
  const std::pair<const char*, void (*)(DataSets&)> cases[] = {
      {"bulk-load key order",
       [](DataSets& d) {
         std::swap(d.ordered_keys_sorted[7], d.ordered_keys_sorted[kKeyLength * 5 + 7]);
       }},
      {"keys after the update",
       [](DataSets& d) { d.updated_keys_sorted[kKeyLength * 7 + 3] ^= 1; }},
      {"random keys", [](DataSets& d) { d.random_keys_sorted[kKeyLength * 11] ^= 1; }},
      {"anchor keys", [](DataSets& d) { d.anchor_keys_sorted[kKeyLength * 13 + 5] ^= 1; }},
  };
  using Run =
      std::function<bool(const DataSets&, const std::string&, compare::Figures&, std::string&)>;
  const std::pair<const char*, Run> systems[] = {
      {"engine", compare::RunEngineWorkloads},
      {"sqlite",
       [](const DataSets& d, const std::string& dir, compare::Figures& f, std::string& failure) {
         return compare::RunSqliteWorkloads(d, dir, 0, f, failure);
       }},
      {"sqlite-cache",
       [](const DataSets& d, const std::string& dir, compare::Figures& f, std::string& failure) {
         return compare::RunSqliteWorkloads(d, dir, 16, f, failure);
       }},
      {"lmdb", compare::RunLmdbWorkloads},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    DataSets data = good;
    spoil(data);
    for (const auto& [system, run] : systems) {
      SCOPED_TRACE(system);
      tarvex::test::TempDir dir;
      compare::Figures figures;
      std::string failure;
      EXPECT_FALSE(run(data, dir.path(), figures, failure));
      EXPECT_NE(std::string::npos, failure.find("check failed")) << failure;
    }
  }
}

// The ratio column divides the engine's time by the fastest peer that ran.
TEST(CompareSmoke, TableComparesTheEngineWithTheFastestPeer) {
  struct Case {
    compare::SystemSet ran;
    const char* best_and_ratio;  // the two cells of W1
  };
  const Case cases[] = {
      {{true, true, true, true}, "| SQLite 64 MiB | 2.00 |"},
      {{true, true, false, true}, "| LMDB | 0.67 |"},
      {{true, true, false, false}, "| SQLite | 0.50 |"},
      {{false, true, true, true}, "| SQLite 64 MiB | - |"},
      {{true, false, false, false}, "| - | - |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best_and_ratio);
    compare::Table table;
    table.ran = c.ran;
    table.sqlite_cache_mib = 64;
    const double seconds[compare::kSystemCount] = {2, 4, 1, 3};  // engine, SQLite, 64 MiB, LMDB
    for (int system = 0; system < compare::kSystemCount; ++system) {
      table.seconds[system][compare::kAppend] = seconds[system];
    }
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(nullptr, out);
    compare::PrintTable(out, table);
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    const size_t row = printed.find(compare::kWorkloadLabels[compare::kAppend]);
    ASSERT_NE(std::string::npos, row) << printed;
    const std::string line = printed.substr(row, printed.find('\n', row) - row);
    EXPECT_NE(std::string::npos, line.find(c.best_and_ratio)) << line;
  }
}

}  // namespace
