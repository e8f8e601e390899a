/*
 * Counts how deeply CallGate calls are nested, so a quit waits until the outermost call returns.
 */
#include "console/engine_call.h"

#include <tarvex/tarvex.h>

namespace tq9wdemo {

namespace {
int engine_depth = 0;
}  // namespace

int32_t EngineCall(void* pack) {
  ++engine_depth;
  const int32_t result = CallGate(pack);
  --engine_depth;
  return result;
}

bool InsideEngineCall() { return engine_depth > 0; }

}  // namespace tq9wdemo
