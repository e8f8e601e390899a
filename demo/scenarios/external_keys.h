// Menu entry 2: an index file kept on its own, for records that live
// somewhere the engine does not manage. Random eight-digit keys are stored
// with STORE_KEY_XB, each with the number of its record elsewhere, and then
// walked in key order.
#ifndef TQ9WDEMO_SCENARIOS_EXTERNAL_KEYS_H
#define TQ9WDEMO_SCENARIOS_EXTERNAL_KEYS_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

// The key of two random numbers a and b (0 to 32767): (a >> 3) * (b >> 3).
int32_t ExternalKeyOf(int a, int b);

// How many different keys ExternalKeyOf can make. A run asked for more
// keys stores this many, since it could never find more different ones.
constexpr int32_t kDistinctExternalKeys = 3902357;

int32_t RunExternalKeys(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_EXTERNAL_KEYS_H
