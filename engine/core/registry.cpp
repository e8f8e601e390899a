// The handle registry: one zero-filled block from the allocation service,
// 1024 handle entries followed by 1024 control-block addresses. Slot n's
// handle and block belong together; handle 0 marks a free slot.
//
// STAT_HANDLE_XB, STAT_DATA_XB and STAT_INDEX_XB read the entries without the
// engine mutex, so entries are read and written as relaxed atomics: a reader
// racing with an open or close sees the slot before or after the change. The
// read guard (registry.h) keeps a control block, and the registry itself at
// EXIT_XB, from going while such a reader still looks at it.
#include "core/registry.h"

#include <atomic>
#include <mutex>

#include "core/engine_control.h"

namespace tarvex {
namespace {

struct Registry {
  int32_t handles[kRegistrySlots];
  ControlBlockHead* blocks[kRegistrySlots];
};

std::atomic<Registry*> g_registry{nullptr};
std::mutex g_read_guard;

Registry* registry() { return g_registry.load(std::memory_order_acquire); }

int32_t load_handle(const Registry* r, int slot) {
  return std::atomic_ref<const int32_t>(r->handles[slot]).load(std::memory_order_relaxed);
}
void store_handle(Registry* r, int slot, int32_t handle) {
  std::atomic_ref<int32_t>(r->handles[slot]).store(handle, std::memory_order_relaxed);
}
ControlBlockHead* load_block(const Registry* r, int slot) {
  return std::atomic_ref<ControlBlockHead* const>(r->blocks[slot]).load(std::memory_order_acquire);
}
void store_block(Registry* r, int slot, ControlBlockHead* block) {
  std::atomic_ref<ControlBlockHead*>(r->blocks[slot]).store(block, std::memory_order_release);
}

}  // namespace

RegistryReadGuard::RegistryReadGuard() { g_read_guard.lock(); }
RegistryReadGuard::~RegistryReadGuard() { g_read_guard.unlock(); }

bool registry_exists() { return registry() != nullptr; }

int32_t registry_reserve(int* slot) {
  Registry* r = registry();
  if (r == nullptr) return TX_NOT_STARTED;
  for (int i = 0; i < kRegistrySlots; ++i) {
    if (load_handle(r, i) == 0) {
      *slot = i;
      return 0;
    }
  }
  return TX_NO_FREE_SLOT;
}

void registry_register(int slot, int32_t handle, ControlBlockHead* block) {
  Registry* r = registry();
  store_block(r, slot, block);
  store_handle(r, slot, handle);
}

// The slot where each handle was last found, by the handle's low bits: every
// call looks its handle up, and a host with many files open would otherwise
// scan past them all. Only a guess, checked against the slot's handle.
std::atomic<int16_t> g_last_slot[64];

ControlBlockHead* registry_find(int32_t handle, int* slot) {
  Registry* r = registry();
  if (r == nullptr || handle == 0) return nullptr;
  std::atomic<int16_t>& hint = g_last_slot[uint32_t(handle) % 64];
  const int guess = hint.load(std::memory_order_relaxed);
  if (load_handle(r, guess) == handle) {
    if (slot != nullptr) *slot = guess;
    return load_block(r, guess);
  }
  for (int i = 0; i < kRegistrySlots; ++i) {
    if (load_handle(r, i) == handle) {
      hint.store(int16_t(i), std::memory_order_relaxed);
      if (slot != nullptr) *slot = i;
      return load_block(r, i);
    }
  }
  return nullptr;
}

void registry_clear_handle(int slot) {
  std::lock_guard<std::mutex> readers_done(g_read_guard);
  store_handle(registry(), slot, 0);
}
void registry_clear_block(int slot) { store_block(registry(), slot, nullptr); }

int32_t registry_handle_at(int slot) {
  Registry* r = registry();
  return r == nullptr ? 0 : load_handle(r, slot);
}

ControlBlockHead* registry_block_at(int slot) {
  Registry* r = registry();
  return r == nullptr ? nullptr : load_block(r, slot);
}

int32_t find_control_block(int32_t handle, bool want_data, ControlBlockHead** block) {
  ControlBlockHead* found = registry_find(handle);
  if (found == nullptr) return TX_BAD_HANDLE;
  if (is_data(found) != want_data) return TX_WRONG_KIND;
  *block = found;
  return 0;
}

namespace gate {

uint32_t registry_block_size() { return sizeof(Registry); }

void install_registry(void* block) {
  g_registry.store(static_cast<Registry*>(block), std::memory_order_release);
}

void* remove_registry() {
  std::lock_guard<std::mutex> readers_done(g_read_guard);
  return g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace gate

}  // namespace tarvex
