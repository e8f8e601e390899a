#include "gate/engine_mutex_call.h"

#include "gate/gate_state.h"
#include "platform/services.h"

namespace tarvex {

int32_t call_under_engine_mutex(int32_t (*routine)(void* argument), void* argument) {
  const intptr_t mutex = gate::mutex_handle();
  if (mutex == 0) return TX_NOT_STARTED;
  if (int32_t status =
          os::wait_mutex(mutex, static_cast<uint32_t>(sysvar(TX_SYSVAR_MUTEX_WAIT_MS)))) {
    return status;
  }
  const int32_t result = gate::initialised() ? routine(argument) : TX_NOT_STARTED;
  // EXIT_XB from inside the routine would have closed the mutex; as in the
  // CallGate, only the mutex this call took is released.
  if (gate::mutex_handle() == mutex) (void)os::release_mutex(mutex);
  return result;
}

}  // namespace tarvex
