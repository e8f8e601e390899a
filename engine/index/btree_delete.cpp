// Key deletion: DELETE_KEY_XB.
//
// An entry with subtrees on both sides is not removed from its node: its
// in-order successor (entry 0 of the leftmost node of the right subtree, a
// node whose child 0 is empty) takes its place, and the successor is removed
// instead. Removing an entry keeps whichever of its two child pointers is not
// 0, so subtrees hanging beside entries of interior nodes stay linked.
//
// A node that empties is freed onto the free list and its parent's pointer to
// it takes the node's remaining child (0 for a leaf); an emptied root hands
// the root over to that child, so the tree loses a level. A node left below
// half full (keys per node div 2) merges with a sibling when both fit into one
// node together with the parent's entry between them: the left one takes that
// entry and the right one's entries, the right one is freed, and the parent
// loses the entry, which may empty or underfill it in turn. Nothing is
// borrowed from siblings; a node that cannot merge stays underfull, and while
// the index's no-merge flag is set no merge is tried at all (an emptied node
// is still freed).
#include <cstring>

#include "index/index_operations.h"
#include "index/btree.h"
#include "index/tree_journal.h"
#include "index/btree_node_edit.h"
#include "index/cursor.h"

namespace tarvex {

using namespace ix3;

namespace {

// Replaces the entry the cursor is on, which has subtrees on both sides, by
// its in-order successor, and leaves the cursor on the successor's old place.
[[nodiscard]] int32_t move_successor_up(IndexControlBlock* icb) {
  const uint32_t length = key_length(icb);
  const uint32_t node = icb->cursor.node;
  const uint32_t slot = uint32_t(icb->cursor.slot);
  if (int32_t status = step_forward(icb)) return status;
  uint8_t key[kMaxKeyLength];
  uint32_t record = 0;
  if (int32_t status = read_cursor_entry(icb, key, &record)) return status;
  if (int32_t status = load_node(icb, node)) return status;
  std::memcpy(node_key(icb->node, length, slot), key, length);
  set_node_record(icb->node, length, slot, record);
  return write_node(icb, node);
}

// Merges the children on both sides of entry `j` of the parent image
// `parent` into the left child, which takes the parent's entry j and the
// right child's entries; the right child is freed.
[[nodiscard]] int32_t merge_children(IndexControlBlock* icb, const uint8_t* parent, uint32_t j) {
  const uint32_t length = key_length(icb);
  const uint32_t step = entry_size(length);
  const uint32_t left = node_child(parent, length, j);
  const uint32_t right = node_child(parent, length, j + 1);
  uint8_t work[kWorkNodeSize];
  if (int32_t status = load_node(icb, left)) return status;
  std::memcpy(work, icb->node, icb->node_size);
  if (int32_t status = load_node(icb, right)) return status;
  const uint32_t left_count = node_count(work);
  const uint32_t right_count = node_count(icb->node);
  uint8_t* tail = work + node_used_bytes(left_count, length);
  std::memcpy(tail, node_key(parent, length, j), length);
  store_u32le(tail + length, node_record(parent, length, j));
  // The right child's child 0 and its entries with their children.
  std::memcpy(tail + length + 4, icb->node + kNodeChild0, 4 + right_count * step);
  set_node_count(work, left_count + right_count + 1);
  if (int32_t status = free_node(icb, right)) return status;
  std::memcpy(icb->node, work, icb->node_size);
  return write_node(icb, left);
}

// Entry count of node `number`, 0 for no node.
[[nodiscard]] int32_t count_of(IndexControlBlock* icb, uint32_t number, uint32_t* count) {
  *count = 0;
  if (number == 0) return 0;
  if (int32_t status = load_node(icb, number)) return status;
  *count = node_count(icb->node);
  return 0;
}

// The parent's entry whose two children (the underfull node being one) fit
// into one node together with it: the one before the node first, then the
// one after it. *entry gets -1 when neither fits.
[[nodiscard]] int32_t pick_merge(IndexControlBlock* icb, const uint8_t* parent, uint32_t slot,
                                 int32_t* entry) {
  const uint32_t length = key_length(icb);
  const uint32_t limit = keys_per_node(icb);
  *entry = -1;
  const uint32_t first = slot > 0 ? slot - 1 : slot;
  for (uint32_t j = first; j <= slot && j < node_count(parent); ++j) {
    const uint32_t left = node_child(parent, length, j);
    const uint32_t right = node_child(parent, length, j + 1);
    if (left == 0 || right == 0) continue;
    uint32_t left_count = 0;
    uint32_t right_count = 0;
    if (int32_t status = count_of(icb, left, &left_count)) return status;
    if (int32_t status = count_of(icb, right, &right_count)) return status;
    if (left_count + right_count + 1 <= limit) {
      *entry = int32_t(j);
      return 0;
    }
  }
  return 0;
}

// Removes entry `slot` of node `number` (the cursor's path leading to it) and
// frees, relinks and merges up the tree as the removal requires.
[[nodiscard]] int32_t remove_and_rebalance(IndexControlBlock* icb, uint32_t number, uint32_t slot) {
  const uint32_t length = key_length(icb);
  IndexCursor path = icb->cursor;
  uint8_t parent[kWorkNodeSize];
  for (;;) {
    if (int32_t status = load_node(icb, number)) return status;
    remove_entry(icb->node, length, slot);
    const uint32_t count = node_count(icb->node);
    if (count == 0) {
      const uint32_t remaining = node_child(icb->node, length, 0);
      if (int32_t status = free_node(icb, number)) return status;
      if (key_count(icb) == 1) {
        set_root_node(icb, 0);
      } else if (path.depth == 0) {
        set_root_node(icb, remaining);
      } else {
        const CursorLevel& up = path.path[--path.depth];
        if (int32_t status = load_node(icb, up.node)) return status;
        set_node_child(icb->node, length, uint32_t(up.slot), remaining);
        if (int32_t status = write_node(icb, up.node)) return status;
      }
      return 0;
    }
    if (int32_t status = write_node(icb, number)) return status;
    const bool no_merge = (icb->head.state_flags & kStateNoMerge) != 0;
    if (no_merge || count >= keys_per_node(icb) / 2 || path.depth == 0) return 0;

    const CursorLevel& up = path.path[--path.depth];
    if (int32_t status = load_node(icb, up.node)) return status;
    std::memcpy(parent, icb->node, icb->node_size);
    int32_t entry = -1;
    if (int32_t status = pick_merge(icb, parent, uint32_t(up.slot), &entry)) return status;
    if (entry < 0) return 0;
    if (int32_t status = merge_children(icb, parent, uint32_t(entry))) return status;
    // The parent loses the entry; its pointer before it, the merged node, stays.
    number = up.node;
    slot = uint32_t(entry);
  }
}

}  // namespace

namespace {

// Removes the entry the cursor is on (its in-order successor takes its place
// when it has subtrees on both sides) and counts the key out. The cursor is
// cleared when this fails: the tree may have changed under its path.
[[nodiscard]] int32_t remove_cursor_entry(IndexControlBlock* icb) {
  const uint32_t length = key_length(icb);
  int32_t status = load_node(icb, icb->cursor.node);
  if (status == 0) {
    const uint32_t slot = uint32_t(icb->cursor.slot);
    if (node_child(icb->node, length, slot) != 0 && node_child(icb->node, length, slot + 1) != 0) {
      status = move_successor_up(icb);
    }
  }
  if (status == 0) status = remove_and_rebalance(icb, icb->cursor.node, uint32_t(icb->cursor.slot));
  if (status != 0) {
    clear_cursor(icb);
    return status;
  }
  set_key_count(icb, key_count(icb) - 1);
  return 0;
}

// The delete itself; the entries below make it all or nothing.
[[nodiscard]] int32_t delete_key_body(IndexControlBlock* icb, const uint8_t* key) {
  mark_header_changed(icb);
  if (key_count(icb) == 0) return TX_INDEX_EMPTY;
  // Always a fresh Search: a cursor left from before a reindex or another
  // process's changes could name the right node with a wrong path.
  if (int32_t status = search_key(icb, key)) return status;
  if (int32_t status = remove_cursor_entry(icb)) return status;

  // The cursor goes to the gap where the key was; the current key becomes the
  // key that followed it in that node, or zeros.
  const uint32_t length = key_length(icb);
  std::memset(icb->current_key, 0, sizeof icb->current_key);
  icb->current_record = 0;
  int32_t status = search_key(icb, key);
  if (status == TX_INDEX_EMPTY) return 0;
  if (status != 0 && status != TX_KEY_NOT_FOUND) return status;
  icb->cursor.gap = 1;
  if (int32_t load = load_node(icb, icb->cursor.node)) return load;
  const uint32_t slot = uint32_t(icb->cursor.slot);
  if (slot < node_count(icb->node)) {
    std::memcpy(icb->current_key, node_key(icb->node, length, slot), length);
    icb->current_record = node_record(icb->node, length, slot);
  }
  return 0;
}

[[nodiscard]] int32_t delete_cursor_key_body(IndexControlBlock* icb) {
  mark_header_changed(icb);
  if (key_count(icb) == 0) return TX_INDEX_EMPTY;
  if (icb->cursor.node == 0 || icb->cursor.gap != 0) return kDamagedIndex;
  if (int32_t status = remove_cursor_entry(icb)) return status;
  clear_cursor(icb);
  std::memset(icb->current_key, 0, sizeof icb->current_key);
  icb->current_record = 0;
  return 0;
}

}  // namespace

int32_t delete_key(IndexControlBlock* icb, const uint8_t* key) {
  if (int32_t status = check_tree_before_change(icb)) return status;
  TreeChange change(icb);
  return change.finish(delete_key_body(icb, key));
}

int32_t delete_cursor_key(IndexControlBlock* icb) {
  if (int32_t status = check_tree_before_change(icb)) return status;
  TreeChange change(icb);
  return change.finish(delete_cursor_key_body(icb));
}

int32_t op_delete_key_xb(void* raw) {
  AccessPack* pack = static_cast<AccessPack*>(raw);
  if (pack->key_buffer == nullptr) return TX_NO_KEY_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_usable_index(pack->handle, &icb)) return status;
  return delete_key(icb, static_cast<const uint8_t*>(pack->key_buffer));
}

}  // namespace tarvex
