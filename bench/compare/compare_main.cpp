// compare_bench: the engine against SQLite (with its default page cache and
// with a larger one) and LMDB on the same data, the same N and the same
// machine. Prints the median seconds of every workload on each system and the
// engine's time over the fastest peer's as a Markdown table; exits 1 when a
// call or a result check failed, 2 on a bad argument.
//
//   cmake -S . -B build-compare -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON
//   cmake --build build-compare --target compare_bench
//   build-compare/bench/compare_bench [--rows N] [--runs R] [--probes P] [--dir DIR]
//                                     [--systems LIST] [--sqlite-cache MIB] [--mapped-writes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compare_table.h"

namespace {

// The machine's load averages, as /proc/loadavg gives them.
std::string LoadAverage() {
  char text[64] = {};
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(text, sizeof text, file) == nullptr) text[0] = '\0';
    std::fclose(file);
  }
  std::string load(text);
  // The first three fields: 1, 5 and 15 minutes.
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) {
    end = load.find(' ', end + (field > 0 ? 1 : 0));
  }
  return load.substr(0, end);
}

bool ParseCount(const char* text, long low, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= 100000000;
}

// A comma-separated list of system names into `systems`.
bool ParseSystems(const char* text, compare::SystemSet& systems) {
  systems.fill(false);
  std::string list(text);
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string name = list.substr(start, end - start);
    bool known = false;
    for (int system = 0; system < compare::kSystemCount; ++system) {
      if (name == compare::kSystemNames[system]) systems[system] = known = true;
    }
    if (!known) return false;
    start = end + 1;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: compare_bench [--rows N] [--runs R] [--probes P] [--dir DIR]\n"
               "                     [--systems LIST] [--sqlite-cache MIB] [--mapped-writes]\n"
               "  --rows N    rows of each data set (default 1000000)\n"
               "  --runs R    runs of each system; the table shows the medians (default 3)\n"
               "  --probes P  point lookups of W5 (default 100000)\n"
               "  --dir DIR   where the run directories are made (default $TMPDIR, else /tmp)\n"
               "  --systems LIST      the systems to run, comma-separated, of engine, sqlite,\n"
               "                      sqlite-cache, lmdb (default all four)\n"
               "  --sqlite-cache MIB  the page cache of sqlite-cache (default 128); sqlite\n"
               "                      keeps SQLite's own default, 2 MB\n"
               "  --mapped-writes     the engine opens its files with TX_MODE_MAPPED_WRITES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  compare::Options options;
  options.progress = stderr;
  for (int i = 1; i < argc; ++i) {
    long value = 0;
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--rows") == 0 && has_value && ParseCount(argv[i + 1], 1, value)) {
      options.rows = uint32_t(value);
    } else if (std::strcmp(argv[i], "--runs") == 0 && has_value &&
               ParseCount(argv[i + 1], 1, value)) {
      options.runs = int(value);
    } else if (std::strcmp(argv[i], "--probes") == 0 && has_value &&
               ParseCount(argv[i + 1], 1, value)) {
      options.probes = uint32_t(value);
    } else if (std::strcmp(argv[i], "--sqlite-cache") == 0 && has_value &&
               ParseCount(argv[i + 1], 1, value)) {
      options.sqlite_cache_mib = uint32_t(value);
    } else if (std::strcmp(argv[i], "--systems") == 0 && has_value &&
               ParseSystems(argv[i + 1], options.systems)) {
    } else if (std::strcmp(argv[i], "--mapped-writes") == 0) {
      compare::UseMappedWrites();
      continue;
    } else if (std::strcmp(argv[i], "--dir") == 0 && has_value) {
      options.directory = argv[i + 1];
    } else {
      return Usage();
    }
    ++i;
  }
  const std::string load_before = LoadAverage();
  std::fprintf(stderr, "seconds per run: W1 W2 W2(300 KB) W3 W4 W5 W6(random) W6(blocks) W7\n");
  compare::Table table;
  std::string failure;
  if (!compare::RunComparison(options, table, failure)) {
    std::fprintf(stderr, "compare_bench: %s\n", failure.c_str());
    return 1;
  }
  std::printf("N = %u rows, %u lookups, median of %d runs; load average %s before, %s after\n\n",
              options.rows, options.probes, options.runs, load_before.c_str(),
              LoadAverage().c_str());
  compare::PrintTable(stdout, table);
  return 0;
}
