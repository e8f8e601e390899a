// Menu entry 8, self-running: a data file with two indexes locked
// exclusively as a whole with one LOCK_XB list, one row inserted with
// INSERT_XB while they are locked, and the list unlocked again.
#ifndef TQ9WDEMO_SCENARIOS_LOCK_SCENARIO_H
#define TQ9WDEMO_SCENARIOS_LOCK_SCENARIO_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunLockScenario(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_LOCK_SCENARIO_H
