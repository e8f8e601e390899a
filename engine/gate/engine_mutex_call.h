// Runs an internal routine under the engine mutex, for the few public entries
// that are plain functions beside the CallGate (TarvexCheckIndex). The mutex
// is taken and released as the CallGate does for a mutex-required code.
#pragma once

#include <cstdint>

namespace tarvex {

// Waits for the engine mutex (time limit: system variable 31), runs
// `routine(argument)` if the engine is started, releases the mutex. Returns
// the routine's result; 8302 when the engine is not started (no mutex yet, or
// stopped while waiting); 640 / 105 / the platform's code when the wait fails.
// Never creates the mutex: INIT_XB, which must come first, has created it.
[[nodiscard]] int32_t call_under_engine_mutex(int32_t (*routine)(void* argument), void* argument);

}  // namespace tarvex
