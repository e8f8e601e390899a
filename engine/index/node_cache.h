// A write-through cache of the recently used nodes of one open index, kept
// behind the block's one-node buffer so that a search does not read the root
// and upper levels from the file every time.
//
// It only ever holds exact copies of what the file holds: a node enters when
// it has been read or written successfully, it leaves when a write of it
// fails (the file's bytes are then unknown), and the whole cache is forgotten
// wherever the one-node buffer used to be (header re-read, rebuild, undo of a
// tree change, zap). A write is never delayed: it goes to the file first and
// is copied here only when it succeeded.
//
// The cache is set-associative: node n may live in any of kNodeCacheWays
// slots of set n mod sets. When a set is full the least recently used leaf
// gives way first, an interior node only when the set holds no leaf or the
// node went unused for kNodeCacheWarmTurns times the slots, so the upper
// levels that every search walks stay while the leaves come and go, and the
// upper nodes of parts of the tree that the work left behind do not.
// A walk through a tree that was built in key order visits its leaves in
// file order. When two successive misses name neighbouring nodes, the next
// miss in that direction reads kNodeCacheAhead nodes in one transfer (see
// node_io.cpp), so such a walk makes one system call per several leaves.
//
// A cache starts with kNodeCacheBytes of nodes in the control block's
// allocation (see index_open.cpp). A tree that outgrows it would miss on
// nearly every leaf, a read from the file each, so at a miss, and when a new
// node would push out one still in use, the cache is replaced by one twice as
// large or more, up to the tree's size and at most kNodeCacheLargest, each in
// a block of its own (node_io.cpp); the nodes it held move along.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kNodeCacheWays = 8;
constexpr uint32_t kNodeCacheBytes = 1024 * 1024;          // node bytes at open
constexpr uint32_t kNodeCacheLargest = 128 * 1024 * 1024;  // node bytes at most
constexpr uint32_t kNodeCacheAhead = 32;                   // nodes per read-ahead transfer
// A search at random keys uses each slot every few turns of the clock (a
// lookup per level, a store per write); a tree filled at one end leaves its
// old leaves unused for many more.
constexpr uint32_t kNodeCacheWarmTurns = 32;

struct NodeCache {
  uint32_t sets;
  uint32_t capacity;  // node bytes: sets * kNodeCacheWays * node_size
  uint32_t node_size;
  uint32_t clock;      // last use stamp handed out
  uint32_t last_miss;  // node of the last read that missed; 0 = none
  uint32_t* numbers;   // node in each slot; 0 = empty
  uint32_t* used;      // stamp of each slot's last use
  uint8_t* leaves;     // 1 when the slot holds a leaf (child 0 is 0)
  uint8_t* bytes;      // node_size bytes per slot
  uint8_t* ahead;      // kNodeCacheAhead nodes: the read-ahead transfer area
};

// Bytes a cache of `capacity` node bytes for `node_size` needs, the
// NodeCache itself included.
uint32_t node_cache_size(uint32_t node_size, uint32_t capacity = kNodeCacheBytes);

// Lays such a cache out in `memory` (node_cache_size bytes, any content) and
// returns it, empty.
NodeCache* node_cache_place(void* memory, uint32_t node_size, uint32_t capacity = kNodeCacheBytes);

// Copies every node `from` holds into `to` (a cache for the same node size).
void node_cache_move(const NodeCache* from, NodeCache* to);

// The cached bytes of node `number`, or null. Marks the slot used.
const uint8_t* node_cache_find(NodeCache* cache, uint32_t number);

// Whether storing node `number` now would push out a node used within the
// last kNodeCacheWarmTurns times the cache's slots lookups and stores: the
// tree being worked on does not fit.
bool node_cache_evicts_warm(const NodeCache* cache, uint32_t number);

// Copies `node` in as node `number`, replacing its older copy or a slot of
// its set.
void node_cache_store(NodeCache* cache, uint32_t number, const uint8_t* node);

// Forgets node `number`; forgets every node.
void node_cache_drop(NodeCache* cache, uint32_t number);
void node_cache_clear(NodeCache* cache);

}  // namespace tarvex
