// Menu entry 1: import generated employee records into a new data file,
// then REINDEX_XB the index over last-name prefix and SSN digits.
#ifndef TQ9WDEMO_SCENARIOS_BULK_LOAD_H
#define TQ9WDEMO_SCENARIOS_BULK_LOAD_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunBulkLoad(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_BULK_LOAD_H
