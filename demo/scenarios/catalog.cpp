/*
 * Builds the menu table: each of the nine entries pairs the title shown in the menu with the
 * routine that runs that scenario, and the shell reaches the scenarios only through this table.
 */
#include "scenarios/catalog.h"

#include "scenarios/atomic_insert.h"
#include "scenarios/atomic_update.h"
#include "scenarios/bulk_load.h"
#include "scenarios/custom_sort.h"
#include "scenarios/external_keys.h"
#include "scenarios/joined_view.h"
#include "scenarios/lock_scenario.h"
#include "scenarios/many_files.h"
#include "scenarios/memo_notes.h"

namespace tq9wdemo {

// Kept in menu order, entry n at index n - 1; every entry here names a routine, so none is null in
// this build.
const std::array<MenuEntry, kMenuEntryCount> kMenu = {{
    {"Import/Add/REINDEX, with import data generated on-the-fly to DBF.", RunBulkLoad},
    {"Key I/O on non-Tarvex data file (only index file is maintained).", RunExternalKeys},
    {"Atomic INSERT (transaction-list of up to 512 files).", RunAtomicInsert},
    {"Atomic UPDATE (transaction-list of up to 512 files).", RunAtomicUpdate},
    {"Two-table joined view of EMPLOYEE and DEPARTMENT tables.", RunJoinedView},
    {"Memo support for text/BLOB data to DBT.", RunMemoNotes},
    {"Files blowout -- many files opened simultaneously.", RunManyFiles},
    {"Lock file, region, & record; exclusive/shared relock.", RunLockScenario},
    {"Import/Add/REINDEX (as #1) using Custom sortFunction (float key).", RunCustomSort},
}};

}  // namespace tq9wdemo
