// Runs the comparison against SQLite a number of times and reports the
// median seconds of each workload on both systems and their ratio.
#ifndef TARVEX_BENCH_COMPARE_TABLE_H
#define TARVEX_BENCH_COMPARE_TABLE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "compare_workloads.h"

namespace compare {

struct Options {
  uint32_t rows = 1000000;
  uint32_t probes = 100000;
  int runs = 3;
  std::string directory;  // runs work in fresh directories made here; empty: $TMPDIR, else /tmp
  std::FILE* progress = nullptr;  // one line per run and system, or nothing
};

struct Table {
  Seconds engine{};
  Seconds sqlite{};
  Residents engine_resident{};  // the largest of the runs
  Residents sqlite_resident{};
};

// Makes the data, then runs every workload `runs` times on each system, each
// run in a fresh directory that is removed afterwards; `table` receives the
// median times and the largest resident figures. Returns false with `failure` set when a call or a check failed.
bool RunComparison(const Options& options, Table& table, std::string& failure);

// The table in Markdown: workload, engine seconds, SQLite seconds, ratio,
// then each system's resident memory at the workload's end (own / mapped
// file pages, MiB).
void PrintTable(std::FILE* out, const Table& table);

}  // namespace compare

#endif  // TARVEX_BENCH_COMPARE_TABLE_H
