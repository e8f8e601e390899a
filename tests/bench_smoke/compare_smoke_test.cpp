// The comparison against SQLite at a small size: every workload runs and
// passes its checks on both systems, and the checks catch a wrong result.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "compare_table.h"
#include "support/engine_test.h"

namespace {

using compare::DataSets;
using compare::kKeyLength;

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
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    DataSets data = good;
    spoil(data);
    for (auto run : {compare::RunEngineWorkloads, compare::RunSqliteWorkloads}) {
      tarvex::test::TempDir dir;
      compare::Figures figures;
      std::string failure;
      EXPECT_FALSE(run(data, dir.path(), figures, failure));
      EXPECT_NE(std::string::npos, failure.find("check failed")) << failure;
    }
  }
}

}  // namespace
