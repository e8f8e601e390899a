// Menu entry 3: rows with random SSNs added and keyed by INSERT_XB, each
// insert all or nothing.
#ifndef TQ9WDEMO_SCENARIOS_ATOMIC_INSERT_H
#define TQ9WDEMO_SCENARIOS_ATOMIC_INSERT_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunAtomicInsert(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_ATOMIC_INSERT_H
