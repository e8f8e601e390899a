// The workloads of the comparison against SQLite and LMDB, run once on each
// system.
// Every workload is timed on its own and checked afterwards, outside the
// timed part (counts, key order, every probe found); a failed check or a
// failed call ends the run with a message.
#ifndef TARVEX_BENCH_COMPARE_WORKLOADS_H
#define TARVEX_BENCH_COMPARE_WORKLOADS_H

#include <array>
#include <chrono>
#include <string>

#include "compare_rows.h"

namespace compare {

enum Workload {
  kAppend,         // W1 append N rows to a table without an index
  kBuildIndex,     // W2 build the index over the stored rows
  kBuildIndex300,  // W2 the same with a 300 KB work buffer (peers: their W2 again)
  kWalkKeys,       // W3 every key in key order, keys only
  kWalkRows,       // W4 every row in key order
  kLookups,        // W5 point lookups by key returning the row
  kInsertRandom,   // W6 N rows one at a time into a table whose index exists, random keys
  kInsertAnchor,   // W6 the same with the anchor rows: keys random within blocks
  kUpdateKeys,     // W7 every row's key changed
  kWorkloadCount
};

// Label of each workload in the table.
extern const char* const kWorkloadLabels[kWorkloadCount];

using Seconds = std::array<double, kWorkloadCount>;

// Resident memory of the process when a workload ends, in MiB: its own
// memory (heap and stacks) beyond what it held when the run began, and the
// pages of files it maps, which are the kernel's page cache (shared with
// every process that reads the files, and given back under pressure).
struct Resident {
  double own = 0;
  double mapped = 0;
};
using Residents = std::array<Resident, kWorkloadCount>;

// What one run of one system measured.
struct Figures {
  Seconds seconds{};
  Residents resident{};
};

// The process's resident memory now: its own beyond `start.own`; mapped
// file pages beyond `start.mapped`.
Resident ResidentNow(const Resident& start = {});

// Runs every workload once on the engine, through the CallGate, with its files
// in `directory` (which must exist and be empty). Starts and stops the engine.
// Returns false with `failure` set when a call or a check fails.
bool RunEngineWorkloads(const DataSets& data, const std::string& directory, Figures& figures,
                        std::string& failure);

// The same workloads on SQLite: a file database in `directory`, default
// journal and synchronous settings, one transaction per workload, prepared
// statements. `cache_mib` is its page cache; 0 keeps its default (2 MB).
bool RunSqliteWorkloads(const DataSets& data, const std::string& directory, uint32_t cache_mib,
                        Figures& figures, std::string& failure);

// The same workloads on LMDB: one environment in `directory` with the
// default flags (every commit syncs), one transaction per workload.
bool RunLmdbWorkloads(const DataSets& data, const std::string& directory, Figures& figures,
                      std::string& failure);

// The engine's files in the runs that follow are opened with
// TX_MODE_MAPPED_WRITES (the default maps nothing).
void UseMappedWrites();

// Seconds since construction.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace compare

#endif  // TARVEX_BENCH_COMPARE_WORKLOADS_H
