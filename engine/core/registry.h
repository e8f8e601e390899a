// The handle registry and the head that data and index control blocks share.
//
// The registry maps a platform file handle to the control block of an open
// data or index file: 1024 slots, the lowest free slot reused, handle 0 never
// valid, lookup by a linear scan. It exists from INIT_XB to EXIT_XB.
#pragma once

#include <atomic>
#include <cstdint>

#include "tarvex/tarvex.h"

namespace tarvex {

constexpr int kRegistrySlots = 1024;
constexpr int kMaxFileName = 260;

// State-flag bits of the control block head.
constexpr uint16_t kStateHeaderChanged = 0x0001;
constexpr uint16_t kStateLocked = 0x0002;
constexpr uint16_t kStateLockShared = 0x0004;
constexpr uint16_t kStateNoMerge = 0x0800;  // index only

constexpr uint32_t kKindData = 1;  // kind flags bit 0: data file; clear: index

// Every control block starts with this head, in this order. Control blocks
// come zero-filled from the allocation service.
struct ControlBlockHead {
  uint32_t kind_flags;   // bit 0 set for a data file
  uint16_t state_flags;  // kState* bits
  uint8_t progress;      // percent of a running PACK_RECORDS_XB / REINDEX_XB
  uint8_t reserved_byte;
  uint32_t reserved_word;
  int32_t per_kind;    // data: field count; index: data handle or -1
  uint32_t open_mode;  // bit 31 cleared
  char file_name[kMaxFileName];
};

inline bool is_data(const ControlBlockHead* head) { return (head->kind_flags & kKindData) != 0; }

// The progress byte is written by the thread running PACK_RECORDS_XB or
// REINDEX_XB and read, without the engine mutex, by STAT_DATA_XB and
// STAT_INDEX_XB on another thread.
inline void store_progress(ControlBlockHead* head, uint8_t percent) {
  std::atomic_ref<uint8_t>(head->progress).store(percent, std::memory_order_relaxed);
}
inline uint8_t load_progress(const ControlBlockHead* head) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(head->progress))
      .load(std::memory_order_relaxed);
}

// What a close does when the platform close fails: CLOSE_DATA_XB and
// CLOSE_INDEX_XB keep the file open and registered, so the caller may try
// again; the shutdown lets go of it (Linux has released the descriptor
// anyway, and a second close could hit a descriptor given out since).
enum CloseOnFailure { kKeepOnFailure, kLetGoOnFailure };

// STAT_HANDLE_XB, STAT_DATA_XB and STAT_INDEX_XB run without the engine
// mutex, beside a close or a shutdown on another thread. Such a reader holds
// this guard from its lookup to its last read of the block. A close unlists
// the handle under the guard (and the shutdown the registry), so once that
// is done no reader still holds the block, and no later reader can find it:
// only then is the memory released. Readers hold it for a few loads, so the
// progress polling of another thread never waits on an operation.
class RegistryReadGuard {
 public:
  RegistryReadGuard();
  ~RegistryReadGuard();
  RegistryReadGuard(const RegistryReadGuard&) = delete;
  RegistryReadGuard& operator=(const RegistryReadGuard&) = delete;
};

// True while the registry exists (INIT_XB .. EXIT_XB).
bool registry_exists();

// Lowest free slot in *slot; 8304 when all 1024 are in use.
[[nodiscard]] int32_t registry_reserve(int* slot);
// Stores handle and control block in a slot found by registry_reserve.
void registry_register(int slot, int32_t handle, ControlBlockHead* block);
// Control block of `handle` (and its slot), or nullptr; handle 0 is never found.
// Inline below: every call of the engine looks up one or two handles.
inline ControlBlockHead* registry_find(int32_t handle, int* slot = nullptr);
// Close protocol: the handle entry is cleared as soon as the platform close
// succeeded (under the read guard, before the block may go), the block entry
// once the block's memory was released.
void registry_clear_handle(int slot);
void registry_clear_block(int slot);

// For EXIT_XB and tests: handle and block of a slot.
int32_t registry_handle_at(int slot);
ControlBlockHead* registry_block_at(int slot);

// Looks up a handle and checks its kind: 8306 unknown, 8308 other kind.
[[nodiscard]] inline int32_t find_control_block(int32_t handle, bool want_data,
                                                ControlBlockHead** block);

// ---- the lookup, inline ------------------------------------------------------

namespace registry_detail {

// One block from the allocation service: slot n's handle and block belong
// together; handle 0 marks a free slot. Entries are read and written as
// relaxed atomics (registry.cpp says why).
struct Registry {
  int32_t handles[kRegistrySlots];
  ControlBlockHead* blocks[kRegistrySlots];
};
extern std::atomic<Registry*> g_registry;
// The slot where each handle was last found, by the handle's low bits: only a
// guess, checked against the slot's handle.
extern std::atomic<int16_t> g_last_slot[64];

inline int32_t load_handle(const Registry* r, int slot) {
  return std::atomic_ref<const int32_t>(r->handles[slot]).load(std::memory_order_relaxed);
}
inline ControlBlockHead* load_block(const Registry* r, int slot) {
  return std::atomic_ref<ControlBlockHead* const>(r->blocks[slot]).load(std::memory_order_acquire);
}
// The lookup when the guess missed: a scan of every slot.
ControlBlockHead* find_by_scan(const Registry* r, int32_t handle, int* slot);

}  // namespace registry_detail

inline ControlBlockHead* registry_find(int32_t handle, int* slot) {
  using namespace registry_detail;
  const Registry* r = g_registry.load(std::memory_order_acquire);
  if (r == nullptr || handle == 0) return nullptr;
  const int guess = g_last_slot[uint32_t(handle) % 64].load(std::memory_order_relaxed);
  if (load_handle(r, guess) != handle) return find_by_scan(r, handle, slot);
  if (slot != nullptr) *slot = guess;
  return load_block(r, guess);
}

inline int32_t find_control_block(int32_t handle, bool want_data, ControlBlockHead** block) {
  ControlBlockHead* found = registry_find(handle);
  if (found == nullptr) return TX_BAD_HANDLE;
  if (is_data(found) != want_data) return TX_WRONG_KIND;
  *block = found;
  return 0;
}

}  // namespace tarvex
