/*
 * Counts the call in, waits for the engine mutex, runs the routine only while the engine is
 * started, then releases the mutex and counts the call out.
 */
#include "gate/engine_mutex_call.h"

#include "gate/gate_entry.h"
#include "core/engine_control.h"

namespace tarvex {

int32_t call_under_engine_mutex(int32_t (*routine)(void* argument), void* argument) {
  if (int32_t status = gate::enter_call()) return status;
  const intptr_t mutex = gate::mutex_handle();
  int32_t result = TX_NOT_STARTED;
  if (mutex != 0) {
    result = gate::take_engine_mutex(mutex, static_cast<uint32_t>(sysvar(TX_SYSVAR_MUTEX_WAIT_MS)));
    if (result == 0) {
      // Checked under the mutex, because a shutdown clears the initialised flag while it holds the
      // mutex.
      result = gate::initialised() ? routine(argument) : TX_NOT_STARTED;
      gate::release_engine_mutex(mutex);
    }
  }
  gate::leave_call();
  return result;
}

}  // namespace tarvex
