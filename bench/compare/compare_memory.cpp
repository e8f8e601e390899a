// Resident memory from /proc/self/status: RssAnon is the process's own
// memory, RssFile the pages of the files it maps.
#include <cstdio>
#include <cstring>

#include "compare_workloads.h"

namespace compare {

Resident ResidentNow(const Resident& start) {
  Resident now;
  if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      long kib = 0;
      if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) now.own = kib / 1024.0;
      if (std::sscanf(line, "RssFile: %ld kB", &kib) == 1) now.mapped = kib / 1024.0;
    }
    std::fclose(file);
  }
  now.own -= start.own;
  now.mapped -= start.mapped;
  return now;
}

}  // namespace compare
