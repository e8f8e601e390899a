/*
 * Runs the shared bulk-reindex scenario on hired-date records with a 300 KB reindex buffer, keyed
 * on LNAME's first four characters plus SSN characters 6 to 9, with no sort routine installed.
 */
#include "scenarios/bulk_load.h"

#include "scenarios/bulk_reindex.h"

namespace tq9wdemo {

int32_t RunBulkLoad(Console& console) {
  static const BulkReindexSettings kSettings = {
      .records = EmployeeRecords::Kind::kHired,
      .data_file = "./$tq_rix.dbf",
      .index_file = "./$tq_rix.ix3",
      .reindex_buffer_bytes = 307200,
      .reindex_buffer_kb = 300,
      .key_expression = "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)",
      .key_flags = 0x20002,  // sort id 2 (collate table), Windows character set
      .sort_routine = nullptr,
  };
  return RunBulkReindex(console, kSettings);
}

}  // namespace tq9wdemo
