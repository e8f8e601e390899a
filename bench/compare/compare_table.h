// Runs the comparison a number of times and reports the median seconds of
// each workload on every system and the engine's time against the fastest
// of its peers.
#ifndef TARVEX_BENCH_COMPARE_TABLE_H
#define TARVEX_BENCH_COMPARE_TABLE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compare_workloads.h"

namespace compare {

enum System {
  kEngine,       // the engine through the CallGate
  kSqlite,       // SQLite with its default page cache
  kSqliteCache,  // SQLite with a page cache of Options::sqlite_cache_mib
  kLmdb,         // LMDB
  kSystemCount
};

// The names that pick a system on the command line and head its progress
// lines: "engine", "sqlite", "sqlite-cache", "lmdb".
extern const char* const kSystemNames[kSystemCount];

using SystemSet = std::array<bool, kSystemCount>;

struct Options {
  uint32_t rows = 1000000;
  uint32_t probes = 100000;
  int runs = 3;
  SystemSet systems{true, true, true, true};
  uint32_t sqlite_cache_mib = 128;  // the page cache of kSqliteCache
  std::string directory;  // runs work in fresh directories made here; empty: $TMPDIR, else /tmp
  std::FILE* progress = nullptr;  // one line per run and system, or nothing
};

struct Table {
  SystemSet ran{};
  uint32_t sqlite_cache_mib = 0;
  std::array<Seconds, kSystemCount> seconds{};     // medians
  std::array<Residents, kSystemCount> resident{};  // the largest of the runs
};

// Makes the data, then runs every workload `runs` times on each chosen
// system, each run in a fresh directory that is removed afterwards; `table`
// receives the median times and the largest resident figures. Returns false
// with `failure` set when a call or a check failed.
bool RunComparison(const Options& options, Table& table, std::string& failure);

// The peer (any system but the engine) that ran and took the least time for
// `workload`, or kSystemCount when no peer ran.
System BestPeer(const Table& table, Workload workload);

// The table in Markdown: workload, the seconds of each system that ran, the
// best peer and the engine's time divided by the best peer's, then each
// system's resident memory at the workload's end (own / mapped file pages,
// MiB). A ratio that cannot be formed (the engine or every peer left out)
// shows as "-".
void PrintTable(std::FILE* out, const Table& table);

}  // namespace compare

#endif  // TARVEX_BENCH_COMPARE_TABLE_H
