// The small codes of the engine state: system variables, vectors, available
// memory, last error, the handle test and the engine probe.
#include "core/engine_control.h"
#include "core/registry.h"
#include "gate/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kFirstReadOnlySysvar = 22;
constexpr uint32_t kLastReadOnlySysvar = 29;
constexpr intptr_t kMemoExtensionMask = 0x00FFFFFF;  // three characters, top byte 0

}  // namespace

// QUERY_SYSVARS_XB (10): 8314 for an item above 43.
int32_t op_query_sysvars_xb(void* pack) {
  auto* p = static_cast<SysvarPack*>(pack);
  if (p->item >= TX_SYSVAR_COUNT) return TX_BAD_ITEM;
  p->value = sysvar(static_cast<int>(p->item));
  return 0;
}

// SET_SYSVARS_XB (11): exchanges the item with the value; 8314 out of range,
// 8315 for the read-only items 22 to 29 (nothing changes).
int32_t op_set_sysvars_xb(void* pack) {
  auto* p = static_cast<SysvarPack*>(pack);
  if (p->item >= TX_SYSVAR_COUNT) return TX_BAD_ITEM;
  if (p->item >= kFirstReadOnlySysvar && p->item <= kLastReadOnlySysvar) return TX_READ_ONLY_ITEM;
  intptr_t value = p->value;
  if (p->item == TX_SYSVAR_MEMO_EXTENSION) value &= kMemoExtensionMask;
  gate::exchange_sysvar(static_cast<int>(p->item), &value);
  p->value = value;
  return 0;
}

// QUERY_VECTORS_XB (13): 8314 for an item above 33.
int32_t op_query_vectors_xb(void* pack) {
  auto* p = static_cast<SysvarPack*>(pack);
  if (p->item >= TX_VEC_COUNT) return TX_BAD_ITEM;
  p->value = vector_item(static_cast<int>(p->item));
  return 0;
}

// SET_VECTORS_XB (14): exchanges the vector with the value; 8314 out of range.
// Takes effect at the next use of the service; the address is not checked.
int32_t op_set_vectors_xb(void* pack) {
  auto* p = static_cast<SysvarPack*>(pack);
  if (p->item >= TX_VEC_COUNT) return TX_BAD_ITEM;
  intptr_t value = p->value;
  gate::exchange_vector(static_cast<int>(p->item), &value);
  p->value = value;
  return 0;
}

// QUERY_MEMORY_XB (4): bytes available, from the available-memory service.
int32_t op_query_memory_xb(void* pack) {
  static_cast<MemoryPack*>(pack)->bytes = os::available_memory();
  return 0;
}

// QUERY_LAST_ERROR_XB (8): hands the status field to the last-error service
// and stores its code there, with the three details. Always succeeds.
int32_t op_query_last_error_xb(void* pack) {
  auto* p = static_cast<LastErrorPack*>(pack);
  uint32_t d1 = 0;
  uint32_t d2 = 0;
  uint32_t d3 = 0;
  p->status = os::last_error(p->status, &d1, &d2, &d3);
  p->detail1 = d1;
  p->detail2 = d2;
  p->detail3 = d3;
  return 0;
}

// PROBE_ENGINE_XB (12): does nothing; the gate's mutex wait is the answer.
int32_t op_probe_engine_xb(void*) { return 0; }

// STAT_HANDLE_XB (7): 1 data file, 0 index file, -1 not a registered handle.
// Never fails; runs without the engine mutex.
int32_t op_stat_handle_xb(void* pack) {
  auto* p = static_cast<StatHandlePack*>(pack);
  RegistryReadGuard guard;
  ControlBlockHead* block = registry_find(p->handle);
  p->kind = block == nullptr ? -1 : (is_data(block) ? 1 : 0);
  return 0;
}

}  // namespace tarvex
