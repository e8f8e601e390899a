// Engine-wide state shared by every subsystem: the system variables, the
// vector table, what INIT_XB learnt about the platform, and the work-buffer
// slots through which EXIT_XB cleans up after a call that was cut short.
//
// Everything here is touched under the engine mutex, except the reads made by
// the eight codes that run without it (they read single pointer-width values).
#pragma once

#include <atomic>
#include <cstdint>

#include "tarvex/tarvex.h"

namespace tarvex {

// The cells behind the accessors below, read inline because the CallGate and
// the key comparisons read them on every call. Written only by
// engine_state.cpp, as relaxed atomics.
namespace cells {
extern intptr_t sysvars[TX_SYSVAR_COUNT];
extern intptr_t vectors[TX_VEC_COUNT];
extern std::atomic<bool> initialised;
}  // namespace cells

// System variable `item` (0..43). Callers read settings at the moment they
// need them, never once at start-up.
inline intptr_t sysvar(int item) {
  if (item < 0 || item >= TX_SYSVAR_COUNT) return 0;
  return std::atomic_ref<intptr_t>(cells::sysvars[item]).load(std::memory_order_relaxed);
}
// The table itself (item 0 reports its address).
intptr_t* sysvar_table();

// Vector `item` (0..33); 0 means "use the built-in routine".
inline intptr_t vector_item(int item) {
  if (item < 0 || item >= TX_VEC_COUNT) return 0;
  return std::atomic_ref<intptr_t>(cells::vectors[item]).load(std::memory_order_relaxed);
}

// Platform facts kept by INIT_XB (system-information service).
struct PlatformInfo {
  uint32_t kind = 0;        // 3: POSIX
  uint32_t version = 0;     // major * 100 + minor
  uint32_t max_path = 260;  // bounds every file name the engine copies
};
const PlatformInfo& platform_info();

// Work-buffer slots. An operation records its work buffer when it allocates
// it and clears the slot when it frees it; EXIT_XB frees whatever a cut-short
// call left behind.
enum class WorkSlot { kPackRecords, kCreateData, kUpdate, kReindex, kCount };
void record_work_buffer(WorkSlot slot, void* buffer);
void clear_work_buffer(WorkSlot slot);

// The REINDEX_XB work file: recorded while it is open so that EXIT_XB can
// close and delete it. `name` must stay valid while recorded (it lives in the
// reindex work buffer).
void record_reindex_work_file(int32_t handle, const char* name);
void clear_reindex_work_file();

// True when `handle` is a descriptor of the engine's own: an open data,
// memo or index file, or the reindex work file. Read under the engine mutex.
bool engine_owns_handle(int32_t handle);

// The engine's current file-handle count (INIT_XB starts it at 20); the
// handle-count service raises it.
uint32_t current_handle_count();
void set_current_handle_count(uint32_t count);

// Operations running on the thread that holds the engine mutex: 0 outside
// the engine, 1 inside a call, more inside a call made from a callback or a
// replacement routine of a running operation (gate_entry.h). Close
// operations refuse to run at a depth above 1 (8317).
uint32_t operation_depth();

// Memory counters of system variable 26: the allocation service counts each
// successful allocation in the low 16 bits, the release service each
// successful release in the high 16 bits; each half wraps on its own.
void count_allocation();
void count_release();

}  // namespace tarvex
