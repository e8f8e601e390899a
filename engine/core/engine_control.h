// What only the gate changes in the engine state: the start-up flags, the
// engine mutex handle, the registry's block, and the writers of the tables
// that only the gate's operations change (start-up, shutdown, SET_SYSVARS_XB,
// SET_VECTORS_XB). Other layers use engine_state.h.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace tarvex::gate {

// Initialised: from a successful INIT_XB until EXIT_XB. Pre-start: before the
// first INIT_XB and after EXIT_XB. Both are read by the gate without the mutex.
inline bool initialised() { return cells::initialised.load(std::memory_order_acquire); }
bool pre_start();
void set_initialised(bool value);
void set_pre_start(bool value);

// The engine mutex handle, kept in system variable 29 (0: none).
inline intptr_t mutex_handle() {
  return std::atomic_ref<intptr_t>(cells::sysvars[TX_SYSVAR_MUTEX]).load(std::memory_order_acquire);
}
// Makes `fresh` the engine mutex unless another thread got there first;
// returns the mutex in force.
intptr_t install_mutex(intptr_t fresh);
void clear_mutex_handle();

// Exchanges system variable / vector `item` with *value (no range check).
void exchange_sysvar(int item, intptr_t* value);
void exchange_vector(int item, intptr_t* value);
// The built-in routines INIT_XB puts into system variables 1 to 6 (compare),
// 20 (key builder) and 21 (key-expression compiler); the index layer owns them.
struct BuiltinRoutines {
  intptr_t compare;
  intptr_t key_build;
  intptr_t key_compile;
};
// INIT_XB: every writable system variable to its default (items 22 to 26 and
// 29 are left alone) and vector 0 to the vector table's address.
void reset_sysvars(const BuiltinRoutines& routines);
void set_platform_info(const PlatformInfo& info);

// The handle registry's block (registry.cpp): its size; INIT_XB allocates it
// zero-filled and installs it, EXIT_XB takes it back (once no reader is left
// inside) and releases it.
uint32_t registry_block_size();
void install_registry(void* block);
void* remove_registry();

// EXIT_XB, after its operation ran under the mutex the gate took: lets the
// waiters through, closes the mutex, tells the shutdown-notification service
// and sets the pre-start flag (startup.cpp).
void finish_shutdown(intptr_t mutex);

// EXIT_XB: hands over and clears what a cut-short call left behind.
void* take_work_buffer(WorkSlot slot);
// Handle of the recorded reindex work file (0: none).
int32_t reindex_work_handle();
// Handle (0: none) and name of the recorded reindex work file; clears it.
int32_t take_reindex_work_file(const char** name);

}  // namespace tarvex::gate
