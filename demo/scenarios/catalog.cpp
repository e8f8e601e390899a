#include "scenarios/catalog.h"

#include "scenarios/bulk_load.h"
#include "scenarios/custom_sort.h"

namespace tq9wdemo {

const std::array<MenuEntry, kMenuEntryCount> kMenu = {{
    {"Import/Add/REINDEX, with import data generated on-the-fly to DBF.", RunBulkLoad},
    {"Key I/O on non-Tarvex data file (only index file is maintained).", nullptr},
    {"Atomic INSERT (transaction-list of up to 512 files).", nullptr},
    {"Atomic UPDATE (transaction-list of up to 512 files).", nullptr},
    {"Two-table joined view of EMPLOYEE and DEPARTMENT tables.", nullptr},
    {"Memo support for text/BLOB data to DBT.", nullptr},
    {"Files blowout -- many files opened simultaneously.", nullptr},
    {"Lock file, region, & record; exclusive/shared relock.", nullptr},
    {"Import/Add/REINDEX (as #1) using Custom sortFunction (float key).", RunCustomSort},
}};

}  // namespace tq9wdemo
