// Node primitives: load, write, allocate and free one node of an open index
// through the block's node buffer. Every failure empties the buffer so that
// no later operation trusts bytes that may not match the file.
#include <algorithm>
#include <cstring>

#include "core/engine_state.h"
#include "index/index_file.h"
#include "index/node_cache.h"
#include "index/tree_journal.h"
#include "platform/services.h"

namespace tarvex {

using namespace ix3;

int32_t node_offset(uint32_t number, uint32_t node_size, uint32_t* offset) {
  const uint64_t wide = uint64_t(number - 1) * node_size + kHeaderSize;
  const uint64_t limit = uint64_t(sysvar(TX_SYSVAR_MAX_NODE_OFFSET)) & 0xFFFFFFFFu;
  if (number == 0 || wide > 0xFFFFFFFFu || wide > limit) return TX_POSITION_RANGE;
  *offset = uint32_t(wide);
  return 0;
}

void clear_cursor(IndexControlBlock* icb) { std::memset(&icb->cursor, 0, sizeof icb->cursor); }

void invalidate_node_cache(IndexControlBlock* icb) {
  icb->cached_node = 0;
  if (icb->cache != nullptr) node_cache_clear(icb->cache);
}

namespace {

enum class Transfer { kRead, kWrite };

// The nodes one read transfers for a miss on `number`: the node alone, or,
// when the last miss was its neighbour, kNodeCacheAhead nodes onward in the
// same direction, never past the tree's end (the header's next node) nor
// before node 1.
void plan_read(const IndexControlBlock* icb, const NodeCache* cache, uint32_t number,
               uint32_t* first, uint32_t* count) {
  const uint32_t last = cache->last_miss;
  *first = number;
  *count = 1;
  if (last != 0 && number == last + 1 && next_node(icb) > number) {
    *count = std::min(kNodeCacheAhead, next_node(icb) - number);
  } else if (last != 0 && number + 1 == last) {
    *first = number > kNodeCacheAhead ? number - kNodeCacheAhead + 1 : 1;
    *count = number - *first + 1;
  }
}

// A tree larger than the cache: a cache of twice the size or more, up to the
// tree's size and kNodeCacheLargest, takes over with the nodes of the old. A
// failed allocation leaves the old cache in place. Asked at every miss and
// when a node added at the tree's end would push out one still in use.
void grow_cache_for_tree(IndexControlBlock* icb) {
  NodeCache* old = icb->cache;
  const uint64_t tree = uint64_t{next_node(icb)} * icb->node_size;
  if (tree <= old->capacity || old->capacity * 2 > kNodeCacheLargest) return;
  uint32_t capacity = old->capacity * 2;
  while (capacity < tree && capacity * 2 <= kNodeCacheLargest) capacity *= 2;
  void* memory = nullptr;
  if (os::allocate(node_cache_size(icb->node_size, capacity), &memory) != 0) return;
  NodeCache* grown = node_cache_place(memory, icb->node_size, capacity);
  node_cache_move(old, grown);
  if (icb->grown_cache != nullptr) (void)os::release(icb->grown_cache);
  icb->grown_cache = memory;
  icb->cache = grown;
}

// Reads node `number`, which the cache does not hold, into the buffer and
// the cache, with the nodes plan_read adds. A read-ahead range that lies
// partly past the file or past system variable 41 shrinks to what can be read.
// The far end of the range becomes the last miss, so that a walk keeps
// reading ahead; a lone interior node does not, since a walk over the leaves
// passes their parents on the way.
[[nodiscard]] int32_t read_missing_node(IndexControlBlock* icb, uint32_t number, uint32_t offset) {
  if (icb->cache == nullptr) return os::read_at(icb->handle, offset, icb->node, icb->node_size);
  grow_cache_for_tree(icb);
  NodeCache* cache = icb->cache;
  uint32_t first = 0, count = 0, first_offset = 0, last_offset = 0;
  plan_read(icb, cache, number, &first, &count);
  if (count > 1 && (node_offset(first, icb->node_size, &first_offset) != 0 ||
                    node_offset(first + count - 1, icb->node_size, &last_offset) != 0)) {
    first = number;
    count = 1;
  }
  if (count == 1) {
    if (int32_t status = os::read_at(icb->handle, offset, icb->node, icb->node_size)) {
      return status;
    }
    node_cache_store(cache, number, icb->node);
    if (load_u32le(icb->node + kNodeChild0) == 0) cache->last_miss = number;
    return 0;
  }
  uint32_t got = 0;
  if (int32_t status =
          os::read_at(icb->handle, first_offset, cache->ahead, count * icb->node_size, &got)) {
    return status;
  }
  const uint32_t whole = got / icb->node_size;
  if (number - first >= whole) return TX_SHORT_READ;
  cache->last_miss = first == number ? number + whole - 1 : first;
  for (uint32_t i = 0; i < whole; ++i) {
    node_cache_store(cache, first + i, cache->ahead + i * icb->node_size);
  }
  std::memcpy(icb->node, cache->ahead + (number - first) * icb->node_size, icb->node_size);
  return 0;
}

// Reads node `number` into the buffer (from the cache when it holds the
// node), or writes the buffer as that node, without judging its content (a
// freed node's link may look like any entry count). The buffer caches the
// node only when the transfer succeeded; the cache follows every write, and
// forgets a node whose write failed.
[[nodiscard]] int32_t transfer_node(IndexControlBlock* icb, uint32_t number, Transfer way) {
  icb->cached_node = 0;
  if (int32_t status = index_usable(icb)) return status;
  if (number == 0) return way == Transfer::kRead ? TX_READ_NODE_ZERO : TX_WRITE_NODE_ZERO;
  uint32_t offset = 0;
  if (int32_t status = node_offset(number, icb->node_size, &offset)) return status;
  NodeCache* cache = icb->cache;
  if (way == Transfer::kRead) {
    const uint8_t* copy = cache != nullptr ? node_cache_find(cache, number) : nullptr;
    if (copy != nullptr) {
      std::memcpy(icb->node, copy, icb->node_size);
    } else if (int32_t status = read_missing_node(icb, number, offset)) {
      return status;
    }
    icb->cached_node = number;
    return 0;
  }
  // Until the next flush the tree on disk may not match its header: the mark
  // says so should this process die first.
  if (int32_t status = mark_index_unclean(icb)) return status;
  // The write may be undone: keep the node's before-image first. The node
  // buffer is not touched by this.
  if (int32_t status = journal_before_write(icb, number)) return status;
  if (int32_t status = os::write_at(icb->handle, offset, icb->node, icb->node_size)) {
    if (cache != nullptr) node_cache_drop(cache, number);
    return status;
  }
  if (cache != nullptr) node_cache_store(cache, number, icb->node);
  icb->cached_node = number;
  return 0;
}

}  // namespace

int32_t load_node(IndexControlBlock* icb, uint32_t number) {
  if (number != 0 && number == icb->cached_node) return 0;
  if (int32_t status = transfer_node(icb, number, Transfer::kRead)) return status;
  if (node_count(icb->node) > keys_per_node(icb)) {
    icb->cached_node = 0;
    return kDamagedIndex;
  }
  return 0;
}

int32_t view_node(IndexControlBlock* icb, uint32_t number, const uint8_t** bytes) {
  const uint8_t* copy = nullptr;
  if (number != 0 && number != icb->cached_node && icb->cache != nullptr) {
    if (int32_t status = index_usable(icb)) return status;
    uint32_t offset = 0;
    if (int32_t status = node_offset(number, icb->node_size, &offset)) return status;
    copy = node_cache_find(icb->cache, number);
    // The search's probes into the node depend on each other: ask for all of
    // its lines at once, as a copy would.
    if (copy != nullptr) {
      for (uint32_t line = 0; line < icb->node_size; line += 64) __builtin_prefetch(copy + line);
    }
  }
  if (copy == nullptr) {
    if (int32_t status = load_node(icb, number)) return status;
    copy = icb->node;
  } else if (node_count(copy) > keys_per_node(icb)) {
    return kDamagedIndex;
  }
  *bytes = copy;
  return 0;
}

int32_t write_node(IndexControlBlock* icb, uint32_t number) {
  const uint32_t count = node_count(icb->node);
  if (count > keys_per_node(icb)) {  // would spill past the node; never written
    icb->cached_node = 0;
    return number == 0 ? TX_WRITE_NODE_ZERO : kDamagedIndex;
  }
  const uint32_t used = node_used_bytes(count, key_length(icb));
  std::memset(icb->node + used, 0, icb->node_size - used);
  return transfer_node(icb, number, Transfer::kWrite);
}

namespace {

// The root or an ancestor on the cursor's path (a split climbs back into
// them): never free, whatever the header says. The node being split itself
// holds entries, which a freed node never does (looks_freed).
bool node_in_use(const IndexControlBlock* icb, uint32_t number) {
  if (number == root_node(icb)) return true;
  for (int32_t i = 0; i < icb->cursor.depth; ++i) {
    if (icb->cursor.path[i].node == number) return true;
  }
  return false;
}

// A freed node holds its link and zeros: anything else is a node in use.
bool looks_freed(const uint8_t* node, uint32_t node_size) {
  for (uint32_t i = kFreeLinkSize; i < node_size; ++i) {
    if (node[i] != 0) return false;
  }
  return true;
}

}  // namespace

int32_t allocate_node(IndexControlBlock* icb, uint32_t* number) {
  uint32_t fresh = free_head(icb);
  if (fresh != 0) {
    if (fresh >= next_node(icb) || node_in_use(icb, fresh)) return kDamagedIndex;
    if (int32_t status = transfer_node(icb, fresh, Transfer::kRead)) return status;
    if (!looks_freed(icb->node, icb->node_size)) {
      icb->cached_node = 0;
      return kDamagedIndex;
    }
    set_free_head(icb, load_u32le(icb->node));
  } else {
    fresh = next_node(icb);
    if (node_in_use(icb, fresh)) return kDamagedIndex;
    uint32_t offset = 0;
    if (int32_t status = node_offset(fresh, icb->node_size, &offset)) {
      icb->cached_node = 0;
      return status;
    }
    set_next_node(icb, fresh + 1);
    // A tree that outgrows its cache makes each new node push out an old one.
    // When that one is still in use (keys stored all over the tree), its next
    // read would go to the file, after all that is pending for it: the cache
    // grows with the tree instead. A tree filled at one end pushes out nodes
    // long unused, and its cache stays as it is.
    if (icb->cache != nullptr && node_cache_evicts_warm(icb->cache, fresh)) {
      grow_cache_for_tree(icb);
    }
  }
  std::memset(icb->node, 0, icb->node_size);
  icb->cached_node = fresh;
  icb->cursor.node = fresh;
  *number = fresh;
  return 0;
}

int32_t free_node(IndexControlBlock* icb, uint32_t number) {
  std::memset(icb->node, 0, icb->node_size);
  store_u32le(icb->node, free_head(icb));
  const int32_t status = transfer_node(icb, number, Transfer::kWrite);
  // A freed node is never served from the buffer: its link is no entry count.
  icb->cached_node = 0;
  if (status != 0) return status;
  set_free_head(icb, number);
  return 0;
}

}  // namespace tarvex
