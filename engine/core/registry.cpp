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

namespace registry_detail {
std::atomic<Registry*> g_registry{nullptr};
std::atomic<int16_t> g_last_slot[64];
}  // namespace registry_detail

namespace {

using namespace registry_detail;

std::mutex g_read_guard;

Registry* registry() { return g_registry.load(std::memory_order_acquire); }

void store_handle(Registry* r, int slot, int32_t handle) {
  std::atomic_ref<int32_t>(r->handles[slot]).store(handle, std::memory_order_relaxed);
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

namespace registry_detail {

// A host with many files open would scan past them all at every call: the
// guess of the slot is kept up to date here.
ControlBlockHead* find_by_scan(const Registry* r, int32_t handle, int* slot) {
  for (int i = 0; i < kRegistrySlots; ++i) {
    if (load_handle(r, i) == handle) {
      g_last_slot[uint32_t(handle) % 64].store(int16_t(i), std::memory_order_relaxed);
      if (slot != nullptr) *slot = i;
      return load_block(r, i);
    }
  }
  return nullptr;
}

}  // namespace registry_detail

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
