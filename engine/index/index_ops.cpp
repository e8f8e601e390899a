// The small index codes: STAT_INDEX_XB, READ_INDEX_HEADER_XB,
// FLUSH_INDEX_HEADER_XB, ZAP_INDEX_XB and BUILD_KEY_XB.
#include "core/engine_state.h"
#include "index/index_operations.h"
#include "index/index_file.h"

namespace tarvex {

using namespace ix3;

// Runs without the engine mutex, so that one thread can watch the progress
// of another's REINDEX_XB. Known race: as with STAT_DATA_XB, only the progress
// byte is read atomically; the key count, current record and key, state flags
// and header words are changed under the mutex by another thread's operation
// and may be read stale or torn meanwhile.
int32_t op_stat_index_xb(void* pack_address) {
  auto* pack = static_cast<StatIndexPack*>(pack_address);
  RegistryReadGuard guard;  // the block stays until the last read
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(pack->handle, &icb)) return status;
  const ControlBlockHead& head = icb->head;
  pack->kind_flags = head.kind_flags;
  pack->state_flags = head.state_flags;
  pack->progress = uint32_t(load_progress(&head)) | uint32_t(head.reserved_byte) << 8;
  pack->reserved = head.reserved_word;
  pack->data_handle = head.per_kind;
  pack->mode = head.open_mode;
  pack->file_name = head.file_name;
  pack->signature = header_u32(icb, kOffSignature);
  pack->expression = reinterpret_cast<const char*>(icb->header + kOffExpression);
  pack->key_count = key_count(icb);
  pack->key_length = key_length(icb);
  pack->current_record = int32_t(icb->current_record);
  pack->current_key = icb->current_key;
  pack->control_block = icb;
  pack->code_page = header_u32(icb, kOffCodePage);
  pack->country_code = header_u32(icb, kOffCountry);
  pack->collate_table = collate_table(icb);
  pack->node_size = header_u32(icb, kOffNodeSize);
  pack->key_flags = key_flags(icb);
  pack->lock_count = icb->lock_count;
  return 0;
}

int32_t op_read_index_header_xb(void* pack) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(static_cast<HandlePack*>(pack)->handle, &icb)) {
    return status;
  }
  return reread_index_header(icb);
}

int32_t op_flush_index_header_xb(void* pack) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(static_cast<HandlePack*>(pack)->handle, &icb)) {
    return status;
  }
  return flush_index_header(icb);
}

int32_t op_zap_index_xb(void* pack) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(static_cast<HandlePack*>(pack)->handle, &icb)) {
    return status;
  }
  // An empty tree is sound whatever the file held: the mark goes with the
  // flush (it is put in first so that the flush knows to clear it).
  if (int32_t status = mark_index_unclean(icb)) return status;
  const uint16_t old_state = icb->head.state_flags;
  icb->head.state_flags &= uint16_t(~kStateNotClosedCleanly);
  const uint32_t old_root = root_node(icb), old_count = key_count(icb);
  const uint32_t old_free = free_head(icb), old_next = next_node(icb);
  const uint32_t old_generation = table_generation(icb);
  set_root_node(icb, 0);
  set_key_count(icb, 0);
  set_free_head(icb, 0);
  set_next_node(icb, 1);
  adopt_table_generation(icb);  // no key is left to point at an old number
  invalidate_node_cache(icb);
  clear_cursor(icb);  // its nodes are no longer part of the tree
  const int32_t status = flush_index_header(icb);
  if (status != 0) {
    set_root_node(icb, old_root);
    set_key_count(icb, old_count);
    set_free_head(icb, old_free);
    set_next_node(icb, old_next);
    store_u32le(icb->header + kOffTableGeneration, old_generation);
    icb->head.state_flags = old_state;
  }
  return status;
}

int32_t op_build_key_xb(void* pack_address) {
  const auto* pack = static_cast<const AccessPack*>(pack_address);
  const intptr_t routine = sysvar(TX_SYSVAR_KEY_BUILD);
  if (routine == 0) return TX_NO_KEY_BUILDER;
  if (pack->handle == 0) return TX_BAD_HANDLE;
  // The routine reports key length and flags; this code does not return them.
  uint32_t length = 0, flags = 0;
  return reinterpret_cast<TxKeyBuildFn>(routine)(pack->handle, pack->record_buffer,
                                                 pack->key_buffer, &length, &flags);
}

}  // namespace tarvex
