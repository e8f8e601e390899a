/*
 * Builds the data sets once, then runs each chosen system `runs` times through RunOnce. Each run
 * gets its own mkdtemp directory, which is removed afterwards. The per-run Figures are then
 * reduced into a Table that holds the median seconds and the largest resident memory for each
 * workload. BestPeer picks the fastest system other than the engine, and PrintTable writes the
 * Markdown table, using Title for the headings. kWorkloadLabels and kSystemNames are indexed by
 * the Workload and System enums, so their order must match those enums.
 */
#include "compare_table.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace compare {

// Ties the "blocks of 1,000" wording in the W6 label to kAnchorBlock; changing the block size
// stops compilation until the label is changed too.
static_assert(kAnchorBlock == 1000, "the label of W6 on the anchor rows names the block size");

// One label per Workload, in enum order.
const char* const kWorkloadLabels[kWorkloadCount] = {
    "W1 append N rows, no index (ADD_RECORD_XB / INSERT / mdb_put APPEND)",
    "W2 build the index, default buffer (REINDEX_XB / CREATE INDEX / sort, mdb_cursor_put "
    "APPENDDUP)",
    "W2 build the index, 300 KB buffer (REINDEX_XB / CREATE INDEX / sort, mdb_cursor_put "
    "APPENDDUP)",
    "W3 all keys in key order (FIRST_KEY_XB, NEXT_KEY_XB / covering index scan / index cursor)",
    "W4 all rows in key order (GET_FIRST_XB, GET_NEXT_XB / SELECT ... ORDER BY k / index cursor, "
    "mdb_get)",
    "W5 point lookups by key (GET_EQUAL_XB / SELECT ... WHERE k = ? / mdb_get, mdb_get)",
    "W6 N random keys, one row per call, index present (INSERT_XB / INSERT / mdb_put, mdb_put)",
    "W6 N keys random within blocks of 1,000, blocks ascending, one row per call, index present "
    "(INSERT_XB / INSERT / mdb_put, mdb_put)",
    "W7 every row's key changed (UPDATE_XB / UPDATE / mdb_get, mdb_del, mdb_put, mdb_put)",
};

const char* const kSystemNames[kSystemCount] = {"engine", "sqlite", "sqlite-cache", "lmdb"};

namespace {

// Takes the vector by value so sorting leaves the caller's copy alone. An even count averages the
// two middle values: {1,2,3,4} gives (2+3)/2 = 2.5. RunComparison ensures at least one run, so the
// vector is never empty here.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each field is maximised separately, so `own` and `mapped` may come from different runs.
void Largest(const Resident& figure, Resident& largest) {
  largest.own = std::max(largest.own, figure.own);
  largest.mapped = std::max(largest.mapped, figure.mapped);
}

// mkdtemp fills in the XXXXXX in place. The empty string returned on failure is what RunOnce
// checks for.
std::string MakeRunDirectory(const Options& options) {
  std::string base = options.directory;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/tarvex-compare-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// One run of one system in a fresh directory, removed afterwards.
bool RunOnce(System system, const DataSets& data, const Options& options, Figures& figures,
             std::string& failure) {
  const std::string directory = MakeRunDirectory(options);
  if (directory.empty()) {
    failure = "cannot make a work directory";
    return false;
  }
  bool done = false;
  switch (system) {
    case kEngine:
      done = RunEngineWorkloads(data, directory, figures, failure);
      break;
    case kSqlite:
      done = RunSqliteWorkloads(data, directory, 0, figures, failure);
      break;
    case kSqliteCache:
      done = RunSqliteWorkloads(data, directory, options.sqlite_cache_mib, figures, failure);
      break;
    case kLmdb:
      done = RunLmdbWorkloads(data, directory, figures, failure);
      break;
    // Not a real system; `done` stays false and the run counts as failed.
    case kSystemCount:
      break;
  }
  // Runs even when the workloads failed, so no run leaves files behind.
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  // One progress line: the name padded to 12 columns, then the seconds of each workload in enum
  // order.
  if (done && options.progress != nullptr) {
    std::fprintf(options.progress, "%-12s", kSystemNames[system]);
    for (double s : figures.seconds) std::fprintf(options.progress, " %8.3f", s);
    std::fprintf(options.progress, "\n");
    std::fflush(options.progress);
  }
  return done;
}

// A system's name in the table.
std::string Title(const Table& table, int system) {
  switch (system) {
    case kEngine:
      return "engine";
    case kSqlite:
      return "SQLite";
    case kSqliteCache:
      return "SQLite " + std::to_string(table.sqlite_cache_mib) + " MiB";
    default:
      return "LMDB";
  }
}

}  // namespace

bool RunComparison(const Options& options, Table& table, std::string& failure) {
  // The probe count is not checked here.
  if (options.rows == 0 || options.runs < 1) {
    failure = "rows and runs must be at least 1";
    return false;
  }
  // Made once, before any run, so every system and every run gets identical input.
  const DataSets data = MakeDataSets(options.rows, options.probes);
  std::array<std::vector<Figures>, kSystemCount> figures;
  // Runs are the outer loop, so the systems take turns (engine, sqlite, ..., then engine again).
  // The first failure returns at once and leaves `table` untouched.
  for (int run = 0; run < options.runs; ++run) {
    for (int system = 0; system < kSystemCount; ++system) {
      if (!options.systems[system]) continue;
      figures[system].emplace_back();
      if (!RunOnce(System(system), data, options, figures[system].back(), failure)) return false;
    }
  }
  // Starting from zeros means Largest never reports below 0. A run whose memory fell below its
  // start shows as 0.0.
  table = Table{};
  table.ran = options.systems;
  table.sqlite_cache_mib = options.sqlite_cache_mib;
  for (int system = 0; system < kSystemCount; ++system) {
    if (!options.systems[system]) continue;
    for (int w = 0; w < kWorkloadCount; ++w) {
      std::vector<double> seconds;
      for (const Figures& run : figures[system]) {
        seconds.push_back(run.seconds[w]);
        Largest(run.resident[w], table.resident[system][w]);
      }
      table.seconds[system][w] = Median(seconds);
    }
  }
  return true;
}

// kSystemCount serves as "none yet". The strict < keeps the earlier system on a tie, so SQLite
// wins over LMDB at equal times.
System BestPeer(const Table& table, Workload workload) {
  System best = kSystemCount;
  for (int system = 0; system < kSystemCount; ++system) {
    if (system == kEngine || !table.ran[system]) continue;
    if (best == kSystemCount || table.seconds[system][workload] < table.seconds[best][workload]) {
      best = System(system);
    }
  }
  return best;
}

void PrintTable(std::FILE* out, const Table& table) {
  // The column order is seconds per system, best peer, ratio, then memory per system. "---:"
  // right-aligns the numeric columns.
  std::string heading = "| workload |", rule = "|---|";
  for (int system = 0; system < kSystemCount; ++system) {
    if (!table.ran[system]) continue;
    heading += ' ' + Title(table, system) + " s |";
    rule += "---:|";
  }
  heading += " best peer | engine / best peer |";
  rule += "---|---:|";
  for (int system = 0; system < kSystemCount; ++system) {
    if (!table.ran[system]) continue;
    heading += ' ' + Title(table, system) + " own / files, MiB |";
    rule += "---:|";
  }
  std::fprintf(out, "%s\n%s\n", heading.c_str(), rule.c_str());
  for (int w = 0; w < kWorkloadCount; ++w) {
    std::fprintf(out, "| %s |", kWorkloadLabels[w]);
    for (int system = 0; system < kSystemCount; ++system) {
      if (table.ran[system]) std::fprintf(out, " %.3f |", table.seconds[system][w]);
    }
    const System best = BestPeer(table, Workload(w));
    if (best == kSystemCount) {
      std::fprintf(out, " - |");
    } else {
      std::fprintf(out, " %s |", Title(table, best).c_str());
    }
    // Shows "-" when no peer ran, the engine did not run, or the best time is not positive, which
    // would make the division meaningless. Engine 1.5 s against a best of 3.0 s prints 0.50.
    if (best == kSystemCount || !table.ran[kEngine] || table.seconds[best][w] <= 0) {
      std::fprintf(out, " - |");
    } else {
      std::fprintf(out, " %.2f |", table.seconds[kEngine][w] / table.seconds[best][w]);
    }
    for (int system = 0; system < kSystemCount; ++system) {
      if (!table.ran[system]) continue;
      const Resident& r = table.resident[system][w];
      std::fprintf(out, " %.1f / %.1f |", r.own, r.mapped);
    }
    std::fprintf(out, "\n");
  }
}

}  // namespace compare
