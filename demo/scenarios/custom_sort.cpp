/*
 * Runs the shared bulk-reindex scenario on salary records, with a 512 KB reindex buffer, SALARY as
 * the key, and CompareSalaries installed as the sort routine.
 */
#include "scenarios/custom_sort.h"

#include <cstdlib>
#include <ctime>

#include "scenarios/bulk_reindex.h"
#include "scenarios/salary_order.h"

namespace tq9wdemo {

int32_t RunCustomSort(Console& console) {
  static const BulkReindexSettings kSettings = {
      .records = EmployeeRecords::Kind::kSalary,
      .data_file = "./$tq_rixu.dbf",
      .index_file = "./$tq_rixu.ix3",
      .reindex_buffer_bytes = 524288,
      .reindex_buffer_kb = 512,
      .key_expression = "SALARY",
      .key_flags = 0x3000A,  // sort id 10 (our routine), duplicates, Windows character set
      .sort_routine = CompareSalaries,
  };
  // Seeds rand from the clock, so each run draws different salaries in the add loop.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return RunBulkReindex(console, kSettings);
}

}  // namespace tq9wdemo
