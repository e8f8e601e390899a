// Menu entry 9: the import of entry 1 with a SALARY field, indexed in
// numeric salary order by a sort routine the program installs itself.
#ifndef TQ9WDEMO_SCENARIOS_CUSTOM_SORT_H
#define TQ9WDEMO_SCENARIOS_CUSTOM_SORT_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunCustomSort(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_CUSTOM_SORT_H
