// Menu entry 4: the rows of entry 3, then every row's SSN raised by
// 200000000 with UPDATE_XB, which moves its key, and the index optionally
// rebuilt.
#ifndef TQ9WDEMO_SCENARIOS_ATOMIC_UPDATE_H
#define TQ9WDEMO_SCENARIOS_ATOMIC_UPDATE_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunAtomicUpdate(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_ATOMIC_UPDATE_H
