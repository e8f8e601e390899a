// Node primitives: load, write, allocate and free one node of an open index
// through the block's node buffer. Every failure empties the buffer so that
// no later operation trusts bytes that may not match the file.
#include <cstring>

#include "gate/engine_state.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {

using namespace ix3;

int32_t find_index_file(int32_t handle, IndexControlBlock** icb) {
  ControlBlockHead* head = nullptr;
  if (int32_t status = find_control_block(handle, false, &head)) return status;
  *icb = reinterpret_cast<IndexControlBlock*>(head);
  return 0;
}

int32_t node_offset(uint32_t number, uint32_t node_size, uint32_t* offset) {
  const uint64_t wide = uint64_t(number - 1) * node_size + kHeaderSize;
  const uint64_t limit = uint64_t(sysvar(TX_SYSVAR_MAX_NODE_OFFSET)) & 0xFFFFFFFFu;
  if (number == 0 || wide > 0xFFFFFFFFu || wide > limit) return TX_POSITION_RANGE;
  *offset = uint32_t(wide);
  return 0;
}

void clear_cursor(IndexControlBlock* icb) { std::memset(&icb->cursor, 0, sizeof icb->cursor); }

namespace {

// Reads node `number` into the buffer without judging its content (a freed
// node's link may look like any entry count).
[[nodiscard]] int32_t read_node_raw(IndexControlBlock* icb, uint32_t number) {
  if (number == 0) return TX_READ_NODE_ZERO;
  uint32_t offset = 0;
  if (int32_t status = node_offset(number, icb->node_size, &offset)) return status;
  icb->cached_node = 0;
  if (int32_t status = os::read_at(icb->handle, offset, icb->node, icb->node_size)) return status;
  icb->cached_node = number;
  return 0;
}

[[nodiscard]] int32_t write_buffer(IndexControlBlock* icb, uint32_t number) {
  uint32_t offset = 0;
  if (int32_t status = node_offset(number, icb->node_size, &offset)) return status;
  icb->cached_node = 0;
  if (int32_t status = os::write_at(icb->handle, offset, icb->node, icb->node_size)) return status;
  icb->cached_node = number;
  return 0;
}

}  // namespace

int32_t load_node(IndexControlBlock* icb, uint32_t number) {
  if (number != 0 && number == icb->cached_node) return 0;
  int32_t status = read_node_raw(icb, number);
  if (status == 0 && node_count(icb->node) > keys_per_node(icb)) status = kDamagedIndex;
  if (status != 0) icb->cached_node = 0;
  return status;
}

int32_t write_node(IndexControlBlock* icb, uint32_t number) {
  int32_t status = 0;
  const uint32_t count = node_count(icb->node);
  if (number == 0) {
    status = TX_WRITE_NODE_ZERO;
  } else if (count > keys_per_node(icb)) {
    status = kDamagedIndex;  // would spill past the node; never written
  } else {
    const uint32_t used = node_used_bytes(count, key_length(icb));
    std::memset(icb->node + used, 0, icb->node_size - used);
    status = write_buffer(icb, number);
  }
  if (status != 0) icb->cached_node = 0;
  return status;
}

int32_t allocate_node(IndexControlBlock* icb, uint32_t* number) {
  uint32_t fresh = free_head(icb);
  if (fresh != 0) {
    if (int32_t status = read_node_raw(icb, fresh)) {
      icb->cached_node = 0;
      return status;
    }
    set_free_head(icb, load_u32le(icb->node));
  } else {
    fresh = next_node(icb);
    uint32_t offset = 0;
    if (int32_t status = node_offset(fresh, icb->node_size, &offset)) {
      icb->cached_node = 0;
      return status;
    }
    set_next_node(icb, fresh + 1);
  }
  std::memset(icb->node, 0, icb->node_size);
  icb->cached_node = fresh;
  icb->cursor.node = fresh;
  *number = fresh;
  return 0;
}

int32_t free_node(IndexControlBlock* icb, uint32_t number) {
  int32_t status = TX_WRITE_NODE_ZERO;
  if (number != 0) {
    std::memset(icb->node, 0, icb->node_size);
    store_u32le(icb->node, free_head(icb));
    status = write_buffer(icb, number);
  }
  // A freed node is never served from the buffer: its link is no entry count.
  icb->cached_node = 0;
  if (status != 0) return status;
  set_free_head(icb, number);
  return 0;
}

}  // namespace tarvex
