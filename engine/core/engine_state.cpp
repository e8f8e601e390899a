// The engine's process-wide state: system variables, vectors, platform facts,
// start-up flags, work-buffer slots and the reindex work file.
//
// The tables are read without the engine mutex by the eight codes outside
// the mutex-required set (and the vectors by SET_VECTORS_XB before start-up),
// so every item is read and written as a relaxed atomic: a reader sees either
// the old or the new value, never a torn one.
#include "core/engine_state.h"

#include <atomic>

#include "core/engine_control.h"

namespace tarvex {
namespace {

constexpr intptr_t kDefaultMaxHandles = 1024;
constexpr intptr_t kDefault999 = 999;
constexpr intptr_t kDefaultReindexFill = 100;
constexpr intptr_t kDefaultMemoBlockSize = 512;
// Packs three characters into the low three bytes, with the first character in the lowest byte and
// the top byte zero.
constexpr intptr_t kDefaultMemoExtension = 'D' | ('B' << 8) | ('T' << 16);
constexpr intptr_t kDefaultMaxOffset = 2146435071;  // 0x7FEFFFFF
constexpr uint32_t kInitialHandleCount = 20;

// Starts true, so the process is in the pre-start state before any INIT_XB.
std::atomic<bool> g_pre_start{true};
PlatformInfo g_platform;
uint32_t g_handle_count = kInitialHandleCount;
// Static storage, so every slot starts null. These slots and the reindex record below are plain
// variables, not atomics.
void* g_work_buffers[static_cast<int>(WorkSlot::kCount)];
int32_t g_reindex_handle = 0;
const char* g_reindex_name = nullptr;

// Relaxed loads and stores give the torn-free reads the file comment describes; swap uses
// acquire-release ordering instead.
void store(intptr_t& cell, intptr_t value) {
  std::atomic_ref<intptr_t>(cell).store(value, std::memory_order_relaxed);
}
intptr_t load(intptr_t& cell) {
  return std::atomic_ref<intptr_t>(cell).load(std::memory_order_relaxed);
}
intptr_t swap(intptr_t& cell, intptr_t value) {
  return std::atomic_ref<intptr_t>(cell).exchange(value, std::memory_order_acq_rel);
}

}  // namespace

namespace cells {
intptr_t sysvars[TX_SYSVAR_COUNT];
intptr_t vectors[TX_VEC_COUNT];
std::atomic<bool> initialised{false};
}  // namespace cells

intptr_t* sysvar_table() { return cells::sysvars; }

const PlatformInfo& platform_info() { return g_platform; }

void record_work_buffer(WorkSlot slot, void* buffer) {
  g_work_buffers[static_cast<int>(slot)] = buffer;
}
void clear_work_buffer(WorkSlot slot) { g_work_buffers[static_cast<int>(slot)] = nullptr; }

void record_reindex_work_file(int32_t handle, const char* name) {
  g_reindex_handle = handle;
  g_reindex_name = name;
}
void clear_reindex_work_file() { record_reindex_work_file(0, nullptr); }

uint32_t current_handle_count() { return g_handle_count; }
void set_current_handle_count(uint32_t count) { g_handle_count = count; }

void count_allocation() {
  intptr_t& cell = cells::sysvars[TX_SYSVAR_MEMORY_COUNTERS];
  // Only the low half is incremented: 0x0003FFFF becomes 0x00030000, and the carry is dropped
  // instead of reaching the release count.
  uint32_t counters = static_cast<uint32_t>(load(cell));
  store(cell, (counters & 0xFFFF0000u) | ((counters + 1) & 0xFFFFu));
}

void count_release() {
  intptr_t& cell = cells::sysvars[TX_SYSVAR_MEMORY_COUNTERS];
  uint32_t counters = static_cast<uint32_t>(load(cell));
  // The high half gains one and its overflow falls off the 32 bits: 0xFFFF0005 becomes 0x00000005,
  // with the low half kept.
  store(cell, static_cast<intptr_t>((counters & 0xFFFFu) | ((counters + 0x10000u) & 0xFFFF0000u)));
}

namespace gate {

bool pre_start() { return g_pre_start.load(std::memory_order_acquire); }
void set_initialised(bool value) { cells::initialised.store(value, std::memory_order_release); }
void set_pre_start(bool value) { g_pre_start.store(value, std::memory_order_release); }

// Compare-and-swap from 0, so only the first installer succeeds. A later caller gets back the
// handle already in force, and `fresh` is not stored in the table.
intptr_t install_mutex(intptr_t fresh) {
  intptr_t expected = 0;
  std::atomic_ref<intptr_t> cell(cells::sysvars[TX_SYSVAR_MUTEX]);
  if (cell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  return expected;
}

void clear_mutex_handle() {
  std::atomic_ref<intptr_t>(cells::sysvars[TX_SYSVAR_MUTEX]).store(0, std::memory_order_release);
}

// The caller's value goes in, and the previous one comes back through the same pointer.
void exchange_sysvar(int item, intptr_t* value) { *value = swap(cells::sysvars[item], *value); }
void exchange_vector(int item, intptr_t* value) { *value = swap(cells::vectors[item], *value); }

void reset_sysvars(const BuiltinRoutines& routines) {
  for (int item = 0; item < TX_SYSVAR_COUNT; ++item) {
    // Item 26 holds the memory counters and the mutex item holds the installed mutex, so both
    // survive a second INIT_XB. Items 22 to 25 are kept as well.
    if ((item >= 22 && item <= 26) || item == TX_SYSVAR_MUTEX) continue;
    store(cells::sysvars[item], 0);
  }
  // The defaults are stored after the zeroing loop, so they override it. Item 0 reports the
  // table's own address.
  store(cells::sysvars[TX_SYSVAR_TABLE], reinterpret_cast<intptr_t>(cells::sysvars));
  // Items 1 to 6 all receive the same built-in compare routine.
  for (int item = 1; item <= 6; ++item) store(cells::sysvars[item], routines.compare);
  store(cells::sysvars[TX_SYSVAR_KEY_BUILD], routines.key_build);
  store(cells::sysvars[TX_SYSVAR_KEY_COMPILE], routines.key_compile);
  store(cells::sysvars[TX_SYSVAR_999], kDefault999);
  store(cells::sysvars[TX_SYSVAR_MAX_HANDLES], kDefaultMaxHandles);
  store(cells::sysvars[TX_SYSVAR_REINDEX_FILL], kDefaultReindexFill);
  store(cells::sysvars[TX_SYSVAR_MEMO_BLOCK_SIZE], kDefaultMemoBlockSize);
  store(cells::sysvars[TX_SYSVAR_MEMO_EXTENSION], kDefaultMemoExtension);
  store(cells::sysvars[TX_SYSVAR_MAX_RECORD_OFFSET], kDefaultMaxOffset);
  store(cells::sysvars[TX_SYSVAR_MAX_NODE_OFFSET], kDefaultMaxOffset);
  store(cells::vectors[TX_VEC_TABLE], reinterpret_cast<intptr_t>(cells::vectors));
}

void set_platform_info(const PlatformInfo& info) { g_platform = info; }

// The slot is emptied as it is handed over, so EXIT_XB gets each leftover buffer only once.
void* take_work_buffer(WorkSlot slot) {
  void* buffer = g_work_buffers[static_cast<int>(slot)];
  g_work_buffers[static_cast<int>(slot)] = nullptr;
  return buffer;
}

int32_t reindex_work_handle() { return g_reindex_handle; }

// Handle and name are returned together and the record is then cleared, so a later call reports 0
// and a null name.
int32_t take_reindex_work_file(const char** name) {
  int32_t handle = g_reindex_handle;
  *name = g_reindex_name;
  clear_reindex_work_file();
  return handle;
}

}  // namespace gate
}  // namespace tarvex
