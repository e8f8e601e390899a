// Key insertion: STORE_KEY_XB and the duplicate enumeration of INSERT_XB and
// UPDATE_XB.
//
// A new key goes into the node where Search left the gap, which is a leaf or
// an interior node whose child at that gap is an empty subtree. A node that
// then holds one entry more than keys per node splits around its middle entry
// m = T div 2 (T the new count): the node keeps entries 0..m-1, a new node
// takes m+1..T-1, and entry m climbs into the parent, with the old node before
// it and the new node after it. The climb repeats while parents overflow; a
// split root gets a new root above it. Nodes are written as they change: the
// left half, then the new right node, then the parent. Root, key count and
// free-list changes stay in the header image; the root moves only once the
// node it names has been written, and the key count after the last write.
#include <cstring>

#include "index/btree.h"
#include "index/btree_node_edit.h"
#include "index/cursor.h"
#include "index/index_operations.h"
#include "index/tree_journal.h"

namespace tarvex {

using namespace ix3;

namespace {

// Splits the overfull node image `work` (the content of node `number`): writes
// the left half as `number` and the right half as a new node, and fills
// `image` with the separator that the parent must take.
[[nodiscard]] int32_t split_node(IndexControlBlock* icb, const uint8_t* work, uint32_t number,
                                 EntryImage* image) {
  const uint32_t length = key_length(icb);
  const uint32_t step = entry_size(length);
  const uint32_t total = node_count(work);
  const uint32_t middle = total / 2;

  // The new right node goes first: until the left half is written it is
  // unreachable, so a process killed in between leaves the tree whole.
  uint32_t right = 0;
  if (int32_t status = allocate_node(icb, &right)) return status;
  const uint32_t right_count = total - middle - 1;
  set_node_count(icb->node, right_count);
  // Child middle + 1 and the entries after the separator, each with the child
  // that follows it, are one contiguous run of bytes.
  std::memcpy(icb->node + kNodeChild0, work + kNodeChild0 + (middle + 1) * step,
              4 + right_count * step);
  if (int32_t status = write_node(icb, right)) return status;

  std::memcpy(icb->node, work, icb->node_size);
  set_node_count(icb->node, middle);
  if (int32_t status = write_node(icb, number)) return status;

  make_entry_image(image, length, number, node_key(work, length, middle),
                   node_record(work, length, middle), right);
  return 0;
}

// Inserts `image` at the cursor's gap and climbs through the splits. `split`
// tells whether any node split (the cursor's path no longer holds then).
[[nodiscard]] int32_t insert_at_cursor(IndexControlBlock* icb, EntryImage image, bool* split) {
  const uint32_t length = key_length(icb);
  IndexCursor path = icb->cursor;
  uint32_t number = path.node;
  uint32_t slot = uint32_t(path.slot);
  uint8_t work[kWorkNodeSize];
  for (;;) {
    if (int32_t status = load_node(icb, number)) return status;
    // A path that no longer fits the node (a link the file shares between
    // two places) would move bytes outside the node.
    if (slot > node_count(icb->node)) return kDamagedIndex;
    if (node_count(icb->node) < keys_per_node(icb)) {  // fits: no split, no work copy
      insert_entry(icb->node, length, slot, image);
      return write_node(icb, number);
    }
    std::memcpy(work, icb->node, icb->node_size);
    insert_entry(work, length, slot, image);
    if (node_count(work) <= keys_per_node(icb)) {
      std::memcpy(icb->node, work, icb->node_size);
      return write_node(icb, number);
    }
    *split = true;
    if (int32_t status = split_node(icb, work, number, &image)) return status;
    if (path.depth > 0) {
      const CursorLevel& parent = path.path[--path.depth];
      number = parent.node;
      slot = uint32_t(parent.slot);
      continue;
    }
    // The root split: a new root holds the separator alone.
    uint32_t root = 0;
    if (int32_t status = allocate_node(icb, &root)) return status;
    insert_entry(icb->node, length, 0, image);
    if (int32_t status = write_node(icb, root)) return status;
    set_root_node(icb, root);
    return 0;
  }
}

}  // namespace

namespace {

// Stores `key` at the gap the cursor is at, which a search for it found (on
// an empty index: anywhere, the root is made here).
[[nodiscard]] int32_t store_at_gap(IndexControlBlock* icb, const uint8_t* key, uint32_t record) {
  const bool bound = data_handle(icb) != -1;
  const bool empty = key_count(icb) == 0;
  // Record 0 means "no record" in an index bound to a data file. Checked
  // before anything changes, so a refused first key leaves no node behind.
  if (record == 0 && bound) return TX_BAD_RECORD_NUMBER;

  int32_t status = 0;
  uint32_t first = 0;
  if (empty) {
    clear_cursor(icb);  // a stale path must not make the freed root look in use
    status = allocate_node(icb, &first);
    icb->cursor.node = first;
  }
  EntryImage image;
  make_entry_image(&image, key_length(icb), 0, key, record, 0);
  bool split = false;
  if (status == 0) status = insert_at_cursor(icb, image, &split);
  if (status == 0 && empty) set_root_node(icb, first);
  if (status != 0) {
    clear_cursor(icb);  // the tree may have changed under the path
    return status;
  }
  set_key_count(icb, key_count(icb) + 1);
  if (split) {
    status = search_key(icb, key);
    if (status != 0) {
      clear_cursor(icb);
      return status;
    }
  } else {
    icb->cursor.gap = 0;
  }
  std::memcpy(icb->current_key, key, key_length(icb));
  icb->current_record = record;
  return 0;
}

// The store itself; the entry below makes it all or nothing.
[[nodiscard]] int32_t store_key_body(IndexControlBlock* icb, const uint8_t* key, uint32_t record) {
  mark_header_changed(icb);
  if (key_count(icb) != 0) {
    const int32_t status = search_key(icb, key);
    if (status == 0) return TX_KEY_EXISTS;
    if (status != TX_KEY_NOT_FOUND) return status;
  }
  return store_at_gap(icb, key, record);
}

}  // namespace

int32_t store_key(IndexControlBlock* icb, const uint8_t* key, uint32_t record) {
  if (int32_t status = check_tree_before_change(icb)) return status;
  TreeChange change(icb);
  return change.finish(store_key_body(icb, key, record));
}

namespace {

// Not a status: gap_after_existing leaves the gap to a full search.
constexpr int32_t kSearchForGap = -1;

// The cursor is on a stored key E; `above` is E's key data with the highest
// enumerator. When the entry after E has other key data (or there is none), E
// holds the highest enumerator of its data, and the gap a search for `above`
// would find is the one right after E: in E's node when the child after E is
// empty, else before the next entry, at the bottom of that child, where a
// step forward arrives. The cursor goes there without a second descent (0).
// When the next entry has the same key data, or the tree's shape is not the
// one described, the cursor is left as it was and kSearchForGap returned.
[[nodiscard]] int32_t gap_after_existing(IndexControlBlock* icb, const uint8_t* above) {
  const IndexCursor existing = icb->cursor;
  if (int32_t status = load_node(icb, existing.node)) return status;
  const uint32_t length = key_length(icb);
  const uint32_t child_after = node_child(icb->node, length, uint32_t(existing.slot) + 1);
  int32_t status = step_forward(icb);
  if (status == 0) {
    uint8_t next[kMaxKeyLength];
    status = read_cursor_entry(icb, next, nullptr);
    if (status == 0 && compare_keys(icb, next, above) <= 0) status = kSearchForGap;
  } else if (status == TX_END_OF_INDEX) {
    status = child_after == 0 ? 0 : kSearchForGap;
  }
  if (status == 0 && child_after == 0) {
    icb->cursor = existing;
    icb->cursor.slot += 1;
    icb->cursor.gap = 1;
    return 0;
  }
  if (status == 0) {
    // The step went down the child after E to its first entry, in a node
    // whose child before that entry is empty.
    status = load_node(icb, icb->cursor.node);
    if (status == 0 && icb->cursor.gap == 0 &&
        node_child(icb->node, length, uint32_t(icb->cursor.slot)) == 0) {
      icb->cursor.gap = 1;
      return 0;
    }
    if (status == 0) status = kSearchForGap;
  }
  icb->cursor = existing;
  return status;
}

// The store or delete itself; the entry below makes it all or nothing.
[[nodiscard]] int32_t store_key_enumerated_body(IndexControlBlock* icb, uint8_t* key,
                                                uint32_t record) {
  int32_t status = store_key(icb, key, record);
  const uint32_t length = key_length(icb);
  if (status != TX_KEY_EXISTS || !has_duplicates(icb) || length < kEnumeratorSize) return status;
  // The gap just below the highest possible enumerator of this key data lies
  // right after the stored key with the highest enumerator. The key itself
  // is stored (the cursor is on it): when it holds the highest enumerator,
  // that gap is found from here.
  uint8_t* enumerator = key + length - kEnumeratorSize;
  const uint16_t stored = load_u16be(enumerator);
  store_u16be(enumerator, 0xFFFF);
  status = gap_after_existing(icb, key);
  if (status == 0) {
    if (stored == 0xFFFF) return TX_ENUMERATOR_EXHAUSTED;
    store_u16be(enumerator, uint16_t(stored + 1));
    return store_at_gap(icb, key, record);
  }
  if (status != kSearchForGap) return status;
  status = search_key(icb, key);
  if (status == 0) return TX_ENUMERATOR_EXHAUSTED;
  if (status != TX_KEY_NOT_FOUND) return status;
  // No stored key lies between the highest enumerator of this key data and
  // 0xFFFF, so the key with the next enumerator goes into this very gap: the
  // store needs no search of its own.
  const IndexCursor gap = icb->cursor;
  if (int32_t back = step_back(icb)) return back;
  uint8_t highest[kMaxKeyLength];
  if (int32_t read = read_cursor_entry(icb, highest, nullptr)) return read;
  const uint16_t used = load_u16be(highest + length - kEnumeratorSize);
  if (used == 0xFFFF) return TX_ENUMERATOR_EXHAUSTED;
  // The key keeps its own data bytes (under a collating order they may differ
  // from the stored key's in letter case) and takes the next enumerator.
  store_u16be(enumerator, uint16_t(used + 1));
  icb->cursor = gap;
  return store_at_gap(icb, key, record);
}

}  // namespace

int32_t store_key_enumerated(IndexControlBlock* icb, uint8_t* key, uint32_t record) {
  TreeChange change(icb);
  return change.finish(store_key_enumerated_body(icb, key, record));
}

int32_t op_store_key_xb(void* raw) {
  AccessPack* pack = static_cast<AccessPack*>(raw);
  if (pack->key_buffer == nullptr) return TX_NO_KEY_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_usable_index(pack->handle, &icb)) return status;
  return store_key(icb, static_cast<const uint8_t*>(pack->key_buffer), uint32_t(pack->record));
}

}  // namespace tarvex
