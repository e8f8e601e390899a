#include "index/node_cache.h"

#include <cstring>

#include "index/ix3_format.h"

namespace tarvex {
namespace {

constexpr uint32_t align8(uint32_t n) { return (n + 7u) & ~7u; }

// Whole sets only, and a power of two of them, so that a node's set is a
// mask of its number rather than a division (which costs more than the rest
// of a lookup).
uint32_t slot_count(uint32_t node_size, uint32_t capacity) {
  uint32_t sets = 1;
  while (uint64_t{sets} * 2 * kNodeCacheWays * node_size <= capacity) sets *= 2;
  return sets * kNodeCacheWays;
}

uint32_t first_slot(const NodeCache* cache, uint32_t number) {
  return (number & (cache->sets - 1)) * kNodeCacheWays;
}

uint8_t* slot_bytes(NodeCache* cache, uint32_t slot) {
  return cache->bytes + size_t(slot) * cache->node_size;
}

int find_slot(const NodeCache* cache, uint32_t number) {
  const uint32_t first = first_slot(cache, number);
  for (uint32_t slot = first; slot < first + kNodeCacheWays; ++slot) {
    if (cache->numbers[slot] == number) return int(slot);
  }
  return -1;
}

// Lookups and stores within which a slot counts as still in use.
uint64_t warm_turns(const NodeCache* cache) {
  return uint64_t{kNodeCacheWarmTurns} * cache->sets * kNodeCacheWays;
}

// The slot a new node takes: an empty one, else the least recently used
// leaf, else the least recently used slot. An interior node unused for
// warm_turns goes before any leaf: a tree filled at one end leaves the upper
// nodes of its old parts behind, which would otherwise take over the sets
// and push out the leaves being worked on.
uint32_t victim(const NodeCache* cache, uint32_t number) {
  const uint32_t first = first_slot(cache, number);
  int oldest_leaf = -1, oldest = -1;
  for (uint32_t slot = first; slot < first + kNodeCacheWays; ++slot) {
    if (cache->numbers[slot] == 0) return slot;
    const bool leaf = cache->leaves[slot] != 0;
    // Stamps are compared as distances from the clock, so that a wrap of
    // the clock does not make the oldest slot look the newest.
    const uint32_t age = cache->clock - cache->used[slot];
    if (leaf && (oldest_leaf < 0 || age > cache->clock - cache->used[oldest_leaf])) {
      oldest_leaf = int(slot);
    }
    if (oldest < 0 || age > cache->clock - cache->used[oldest]) oldest = int(slot);
  }
  if (oldest_leaf < 0 ||
      (cache->leaves[oldest] == 0 && cache->clock - cache->used[oldest] >= warm_turns(cache))) {
    return uint32_t(oldest);
  }
  return uint32_t(oldest_leaf);
}

}  // namespace

uint32_t node_cache_size(uint32_t node_size, uint32_t capacity) {
  const uint32_t slots = slot_count(node_size, capacity);
  return align8(sizeof(NodeCache)) + 2 * align8(slots * 4) + align8(slots) +
         (slots + kNodeCacheAhead) * node_size;
}

NodeCache* node_cache_place(void* memory, uint32_t node_size, uint32_t capacity) {
  const uint32_t slots = slot_count(node_size, capacity);
  auto* base = static_cast<uint8_t*>(memory);
  auto* cache = reinterpret_cast<NodeCache*>(base);
  cache->sets = slots / kNodeCacheWays;
  cache->capacity = slots * node_size;
  cache->node_size = node_size;
  cache->clock = 0;
  cache->numbers = reinterpret_cast<uint32_t*>(base + align8(sizeof(NodeCache)));
  cache->used = cache->numbers + align8(slots * 4) / 4;
  cache->leaves = reinterpret_cast<uint8_t*>(cache->used + align8(slots * 4) / 4);
  cache->bytes = cache->leaves + align8(slots);
  cache->ahead = cache->bytes + size_t(slots) * node_size;
  node_cache_clear(cache);
  return cache;
}

const uint8_t* node_cache_find(NodeCache* cache, uint32_t number) {
  const int slot = find_slot(cache, number);
  if (slot < 0) return nullptr;
  cache->used[slot] = ++cache->clock;
  return slot_bytes(cache, uint32_t(slot));
}

bool node_cache_evicts_warm(const NodeCache* cache, uint32_t number) {
  if (find_slot(cache, number) >= 0) return false;
  const uint32_t slot = victim(cache, number);
  if (cache->numbers[slot] == 0) return false;
  return cache->clock - cache->used[slot] < warm_turns(cache);
}

void node_cache_store(NodeCache* cache, uint32_t number, const uint8_t* node) {
  int slot = find_slot(cache, number);
  if (slot < 0) slot = int(victim(cache, number));
  std::memcpy(slot_bytes(cache, uint32_t(slot)), node, cache->node_size);
  cache->numbers[slot] = number;
  cache->leaves[slot] = ix3::load_u32le(node + ix3::kNodeChild0) == 0 ? 1 : 0;
  cache->used[slot] = ++cache->clock;
}

void node_cache_move(const NodeCache* from, NodeCache* to) {
  for (uint32_t slot = 0; slot < from->sets * kNodeCacheWays; ++slot) {
    if (from->numbers[slot] == 0) continue;
    node_cache_store(to, from->numbers[slot], from->bytes + size_t(slot) * from->node_size);
  }
  to->last_miss = from->last_miss;
}

void node_cache_drop(NodeCache* cache, uint32_t number) {
  const int slot = find_slot(cache, number);
  if (slot >= 0) cache->numbers[slot] = 0;
}

void node_cache_clear(NodeCache* cache) {
  cache->last_miss = 0;
  std::memset(cache->numbers, 0, size_t(cache->sets) * kNodeCacheWays * 4);
}

}  // namespace tarvex
