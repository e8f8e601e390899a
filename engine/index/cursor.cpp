// The cursor and the three movements every key operation is made of: Search,
// step forward and step back.
//
// Interior entries of this B-tree are real keys, so a position may be on an
// entry of any node, and a walk in key order climbs back to ancestors through
// the cursor's path stack. The cursor is (node, slot, gap flag) plus the path:
//   - gap 0, slot s: on entry s of the node;
//   - gap 1, slot s: in the gap just before entry s (s may equal the entry
//     count: the gap after the last entry);
//   - each path level (ancestor, s, 1) records that the walk went down the
//     ancestor's child s, the child between its entries s-1 and s.
// A gap is only ever left in a node whose child at that gap has been dealt
// with: either it is 0 (Search stopped there, or an empty subtree), or the
// walk has just come back up out of it. Stepping forward from a gap therefore
// moves straight onto entry s; stepping back treats the gap as entry s and
// goes down child s only from an entry.
//
// Child pointers of 0 inside interior nodes are empty subtrees (left by
// deletions without merges and by reindex); the walks treat them as leaves do.
//
// Ends of the index. After the end is reported the cursor stays at the gap
// after the root's last entry, so a further step forward reports the end
// again and a step back yields the last key. After the top is reported the
// cursor has no position, so a further step back reports the top again and a
// step forward yields the first key, just as on a freshly opened index.
//
// The movements work on a copy of the cursor and store it back only when
// they end in a position (0, 8501, 8503, 8504); any other failure leaves the
// cursor as it was before the call.
#include "index/cursor.h"

#include <cstring>

namespace tarvex {

using namespace ix3;

namespace {

bool describes_position(int32_t status) {
  return status == 0 || status == TX_KEY_NOT_FOUND || status == TX_END_OF_INDEX ||
         status == TX_TOP_OF_INDEX;
}

// Goes one level down from `node` into `child`. A child that is already on
// the path is a link looping back up the tree: without this refusal a walk
// would go round the loop, handing out the same keys again and again.
[[nodiscard]] int32_t push_level(IndexCursor* c, uint32_t node, int32_t slot, uint32_t child) {
  if (child == node) return kDamagedIndex;
  for (int32_t i = 0; i < c->depth; ++i) {
    if (c->path[i].node == child) return kDamagedIndex;
  }
  if (c->depth >= int32_t(kMaxDepth)) return TX_TREE_TOO_DEEP;
  c->path[c->depth++] = CursorLevel{node, slot, 1};
  return 0;
}

void pop_level(IndexCursor* c) {
  const CursorLevel& level = c->path[--c->depth];
  c->node = level.node;
  c->slot = level.slot;
  c->gap = level.gap;
}

// Goes down from the gap at the cursor's slot into `child` and on to the
// leftmost bottom node, leaving the cursor at the gap before its entry 0.
[[nodiscard]] int32_t descend_leftmost(IndexControlBlock* icb, IndexCursor* c, uint32_t child) {
  while (child != 0) {
    if (int32_t status = push_level(c, c->node, c->slot, child)) return status;
    if (int32_t status = load_node(icb, child)) return status;
    c->node = child;
    c->slot = 0;
    c->gap = 1;
    child = node_child(icb->node, key_length(icb), 0);
  }
  return 0;
}

// Goes down from the gap at the cursor's slot into `child` and on to the
// rightmost bottom node, leaving the cursor at the gap after its last entry.
[[nodiscard]] int32_t descend_rightmost(IndexControlBlock* icb, IndexCursor* c, uint32_t child) {
  while (child != 0) {
    if (int32_t status = push_level(c, c->node, c->slot, child)) return status;
    if (int32_t status = load_node(icb, child)) return status;
    const uint32_t count = node_count(icb->node);
    c->node = child;
    c->slot = int32_t(count);
    c->gap = 1;
    child = node_child(icb->node, key_length(icb), count);
  }
  return 0;
}

// First entry of the loaded node `node` that is not smaller than `key`:
// returns true when it is equal, with its slot (0..count) in *slot. The
// entries are ordered, so a binary search gives what a scan from slot 0 would.
bool scan_node(const KeyOrder& order, const uint8_t* node, const uint8_t* key, int32_t* slot) {
  const uint32_t length = order.length;
  uint32_t low = 0;
  uint32_t high = node_count(node);
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    // The stored entry is always the first key given to the compare routine.
    const int result = compare_keys(order, node_key(node, length, middle), key);
    if (result == 0) {
      *slot = int32_t(middle);
      return true;
    }
    if (result < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *slot = int32_t(low);
  return false;
}

[[nodiscard]] int32_t search_into(IndexControlBlock* icb, const uint8_t* key, IndexCursor* c) {
  if (int32_t status = compare_routine_ready(icb)) return status;
  const KeyOrder order = key_order_of(icb);
  *c = IndexCursor{};
  uint32_t node = root_node(icb);
  for (;;) {
    // A search reads the nodes where they are; only the node a change then
    // works on is copied into the buffer.
    const uint8_t* bytes = nullptr;
    if (int32_t status = view_node(icb, node, &bytes)) return status;
    c->node = node;
    const bool exact = scan_node(order, bytes, key, &c->slot);
    c->gap = exact ? 0 : 1;
    if (exact) return 0;
    const uint32_t child = node_child(bytes, key_length(icb), uint32_t(c->slot));
    if (child == 0) return TX_KEY_NOT_FOUND;
    if (int32_t status = push_level(c, node, c->slot, child)) return status;
    node = child;
  }
}

[[nodiscard]] int32_t forward_into(IndexControlBlock* icb, IndexCursor* c) {
  if (c->node == 0) {
    // No position: the first key lies at the bottom of the leftmost descent.
    *c = IndexCursor{};
    c->node = root_node(icb);
    c->gap = 1;
    if (int32_t status = load_node(icb, c->node)) return status;
    const uint32_t child0 = node_child(icb->node, key_length(icb), 0);
    if (int32_t status = descend_leftmost(icb, c, child0)) return status;
  }
  for (;;) {
    if (int32_t status = load_node(icb, c->node)) return status;
    const int32_t count = int32_t(node_count(icb->node));
    if (c->slot < 0) c->slot = 0;
    if (c->slot > count) c->slot = count;  // only a node changed behind the cursor
    if (c->gap) {
      if (c->slot < count) {
        c->gap = 0;
        return 0;
      }
      if (c->depth == 0) return TX_END_OF_INDEX;
      pop_level(c);
      continue;
    }
    if (c->slot == count) {  // "on" a slot past the entries: treat it as the end gap
      c->gap = 1;
      continue;
    }
    c->slot += 1;
    c->gap = 1;
    const uint32_t child = node_child(icb->node, key_length(icb), uint32_t(c->slot));
    if (int32_t status = descend_leftmost(icb, c, child)) return status;
  }
}

[[nodiscard]] int32_t back_into(IndexControlBlock* icb, IndexCursor* c) {
  if (c->node == 0) return TX_TOP_OF_INDEX;
  if (int32_t status = load_node(icb, c->node)) return status;
  const int32_t count = int32_t(node_count(icb->node));
  // A gap before entry s counts as the position on entry s; from an entry the
  // walk goes down the child before it.
  int32_t on = c->slot < 0 ? 0 : c->slot;
  if (on > count) on = count;  // only a node changed behind the cursor
  c->slot = on;
  c->gap = 1;
  const uint32_t child = node_child(icb->node, key_length(icb), uint32_t(on));
  if (int32_t status = descend_rightmost(icb, c, child)) return status;
  // The cursor is now at a gap whose child is done with: the previous key is
  // the entry before it, or lies further up when the gap is the node's first.
  while (c->slot == 0) {
    if (c->depth == 0) {
      *c = IndexCursor{};
      return TX_TOP_OF_INDEX;
    }
    pop_level(c);
  }
  // Loaded here, so that the entry can be read once the cursor has moved.
  if (int32_t status = load_node(icb, c->node)) return status;
  c->slot -= 1;
  c->gap = 0;
  return 0;
}

using Movement = int32_t (*)(IndexControlBlock*, IndexCursor*);

// Runs a movement on a copy of the cursor; an empty index resets everything.
[[nodiscard]] int32_t move(IndexControlBlock* icb, Movement movement) {
  if (key_count(icb) == 0) {
    reset_position(icb);
    return TX_INDEX_EMPTY;
  }
  IndexCursor c = icb->cursor;
  const int32_t status = movement(icb, &c);
  if (describes_position(status)) icb->cursor = c;
  return status;
}

}  // namespace

void reset_position(IndexControlBlock* icb) {
  clear_cursor(icb);
  std::memset(icb->current_key, 0, sizeof icb->current_key);
  icb->current_record = 0;
  invalidate_node_cache(icb);
}

int32_t search_key(IndexControlBlock* icb, const uint8_t* key) {
  if (key_count(icb) == 0) {
    reset_position(icb);
    return TX_INDEX_EMPTY;
  }
  IndexCursor c{};
  const int32_t status = search_into(icb, key, &c);
  if (describes_position(status)) icb->cursor = c;
  return status;
}

// The common step of a walk, to the neighbouring entry of the same bottom
// node, is made on the cursor itself: `move` works on a copy so that a
// failure keeps the cursor, and that copy costs more than such a step. The
// step is exactly the one forward_into and back_into make from an entry whose
// neighbour in that direction has no child between them.
int32_t step_forward(IndexControlBlock* icb) {
  IndexCursor& c = icb->cursor;
  if (c.node != 0 && c.gap == 0 && c.slot >= 0 && key_count(icb) != 0) {
    if (int32_t status = load_node(icb, c.node)) return status;
    const uint32_t next = uint32_t(c.slot) + 1;
    if (next < node_count(icb->node) && node_child(icb->node, key_length(icb), next) == 0) {
      c.slot = int32_t(next);
      return 0;
    }
  }
  return move(icb, forward_into);
}

int32_t step_back(IndexControlBlock* icb) {
  IndexCursor& c = icb->cursor;
  if (c.node != 0 && c.gap == 0 && c.slot > 0 && key_count(icb) != 0) {
    if (int32_t status = load_node(icb, c.node)) return status;
    const uint32_t slot = uint32_t(c.slot);
    if (slot < node_count(icb->node) && node_child(icb->node, key_length(icb), slot) == 0) {
      c.slot = int32_t(slot - 1);
      return 0;
    }
  }
  return move(icb, back_into);
}

int32_t read_cursor_entry(IndexControlBlock* icb, uint8_t* key, uint32_t* record) {
  if (int32_t status = load_node(icb, icb->cursor.node)) return status;
  const uint32_t length = key_length(icb);
  const uint32_t slot = uint32_t(icb->cursor.slot);
  // Only a node that changed behind the cursor leaves it outside the entries.
  if (icb->cursor.gap || icb->cursor.slot < 0 || slot >= node_count(icb->node)) {
    return kDamagedIndex;
  }
  if (key != nullptr) copy_key(key, node_key(icb->node, length, slot), length);
  if (record != nullptr) *record = node_record(icb->node, length, slot);
  return 0;
}

int32_t remember_cursor_entry(IndexControlBlock* icb) {
  return read_cursor_entry(icb, icb->current_key, &icb->current_record);
}

}  // namespace tarvex
