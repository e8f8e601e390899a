#include "compare_table.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <filesystem>
#include <vector>

namespace compare {

const char* const kWorkloadLabels[kWorkloadCount] = {
    "W1 append N rows, no index (ADD_RECORD_XB / INSERT)",
    "W2 build the index, default buffer (REINDEX_XB / CREATE INDEX)",
    "W2 build the index, 300 KB buffer (REINDEX_XB / CREATE INDEX)",
    "W3 all keys in key order (FIRST_KEY_XB, NEXT_KEY_XB / covering index scan)",
    "W4 all rows in key order (GET_FIRST_XB, GET_NEXT_XB / SELECT ... ORDER BY k)",
    "W5 point lookups by key (GET_EQUAL_XB / SELECT ... WHERE k = ?)",
    "W6 N random keys, one row per call, index present (INSERT_XB / INSERT)",
    "W7 every row's key changed (UPDATE_XB / UPDATE)",
};

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Largest(const Resident& figure, Resident& largest) {
  largest.own = std::max(largest.own, figure.own);
  largest.mapped = std::max(largest.mapped, figure.mapped);
}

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

using RunFn = bool (*)(const DataSets&, const std::string&, Figures&, std::string&);

// One run of one system in a fresh directory, removed afterwards.
bool RunOnce(RunFn run, const char* system, const DataSets& data, const Options& options,
             Figures& figures, std::string& failure) {
  const std::string directory = MakeRunDirectory(options);
  if (directory.empty()) {
    failure = "cannot make a work directory";
    return false;
  }
  const bool done = run(data, directory, figures, failure);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  if (done && options.progress != nullptr) {
    std::fprintf(options.progress, "%-7s", system);
    for (double s : figures.seconds) std::fprintf(options.progress, " %8.3f", s);
    std::fprintf(options.progress, "\n");
    std::fflush(options.progress);
  }
  return done;
}

}  // namespace

bool RunComparison(const Options& options, Table& table, std::string& failure) {
  if (options.rows == 0 || options.runs < 1) {
    failure = "rows and runs must be at least 1";
    return false;
  }
  const DataSets data = MakeDataSets(options.rows, options.probes);
  std::vector<Figures> engine(options.runs), sqlite(options.runs);
  for (int run = 0; run < options.runs; ++run) {
    if (!RunOnce(RunEngineWorkloads, "engine", data, options, engine[run], failure) ||
        !RunOnce(RunSqliteWorkloads, "sqlite", data, options, sqlite[run], failure)) {
      return false;
    }
  }
  for (int w = 0; w < kWorkloadCount; ++w) {
    std::vector<double> e, s;
    for (int run = 0; run < options.runs; ++run) {
      e.push_back(engine[run].seconds[w]);
      s.push_back(sqlite[run].seconds[w]);
      Largest(engine[run].resident[w], table.engine_resident[w]);
      Largest(sqlite[run].resident[w], table.sqlite_resident[w]);
    }
    table.engine[w] = Median(e);
    table.sqlite[w] = Median(s);
  }
  return true;
}

void PrintTable(std::FILE* out, const Table& table) {
  std::fprintf(out,
               "| workload | engine s | SQLite s | engine / SQLite | engine MiB own / files | "
               "SQLite MiB own / files |\n");
  std::fprintf(out, "|---|---:|---:|---:|---:|---:|\n");
  for (int w = 0; w < kWorkloadCount; ++w) {
    const double ratio = table.sqlite[w] > 0 ? table.engine[w] / table.sqlite[w] : 0;
    const Resident& e = table.engine_resident[w];
    const Resident& s = table.sqlite_resident[w];
    std::fprintf(out, "| %s | %.3f | %.3f | %.2f | %.1f / %.1f | %.1f / %.1f |\n",
                 kWorkloadLabels[w], table.engine[w], table.sqlite[w], ratio, e.own, e.mapped,
                 s.own, s.mapped);
  }
}

}  // namespace compare
