// The run shared by menu entries 3 and 4: rows with random SSNs inserted one
// INSERT_XB at a time (a key that exists already is silently drawn again),
// for entry 4 then every row rewritten with UPDATE_XB and the index
// optionally rebuilt with REINDEX_XB, and finally the key pass and the
// key-and-record pass over the SSN index.
#ifndef TQ9WDEMO_SCENARIOS_ATOMIC_ROWS_H
#define TQ9WDEMO_SCENARIOS_ATOMIC_ROWS_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

struct AtomicRowsSettings {
  const char* heading;  // the first of the two heading lines
  const char* data_file;
  const char* index_file;
  bool update;  // entry 4: the UPDATE_XB pass and the optional reindex
};

// Runs the scenario; returns the status of the last engine call it made.
int32_t RunAtomicRows(Console& console, const AtomicRowsSettings& settings);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_ATOMIC_ROWS_H
