// The run shared by menu entries 1 and 9: generate employee records, add
// them to a new data file one by one, rebuild the index over them with one
// REINDEX_XB call while a progress line counts up, then walk the index by
// keys alone and by keys with their records, timing each phase.
#ifndef TQ9WDEMO_SCENARIOS_BULK_REINDEX_H
#define TQ9WDEMO_SCENARIOS_BULK_REINDEX_H

#include <tarvex/tarvex.h>

#include <cstdint>

#include "console/console.h"
#include "scenarios/employee_records.h"

namespace tq9wdemo {

struct BulkReindexSettings {
  EmployeeRecords::Kind records;
  const char* data_file;
  const char* index_file;
  intptr_t reindex_buffer_bytes;  // system variable 33 for this run
  int reindex_buffer_kb;          // the same, as the message shows it
  const char* key_expression;
  uint32_t key_flags;
  // A caller's sort routine installed in system variable 10 before the
  // index is created; null for none.
  TxCompareFn sort_routine;
};

// Runs the scenario; returns the status of the last engine call it made.
int32_t RunBulkReindex(Console& console, const BulkReindexSettings& settings);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_BULK_REINDEX_H
