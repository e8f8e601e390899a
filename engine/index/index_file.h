// The index file's door for other subsystems: the IndexControlBlock, the node
// primitives, the header accessors, header flush and re-read, key ordering and
// key building with a control block already found. The file layout is in
// ix3_format.h.
//
// Node buffer. `node` points at the buffer of the node last loaded, written
// or allocated, and `cached_node` names that node (0: none). Only the node
// primitives change either; callers re-read `node` after every primitive call
// and never keep the pointer across one. Behind the buffer, `cache` keeps
// copies of recently used nodes (node_cache.h); a block without one (null)
// reads every node from the file.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/registry.h"
#include "index/ix3_format.h"
#include "tarvex/tarvex.h"

namespace tarvex {

struct DataControlBlock;
struct NodeCache;

// One ancestor on the cursor's path stack.
struct CursorLevel {
  uint32_t node;
  int32_t slot;
  uint8_t gap;
};

// The position of the last key operation. Volatile: cleared whenever the
// header is read from the file.
struct IndexCursor {
  uint32_t node;  // current node; 0 = no position
  int32_t slot;   // entry index; -1 and the entry count are valid in passing
  uint8_t gap;    // the position lies between entries (see the B-tree search)
  int32_t depth;  // ancestors held in path
  CursorLevel path[ix3::kMaxDepth];
};

struct IndexControlBlock {
  ControlBlockHead head;  // kind bit clear; per_kind: data handle or -1
  uint32_t current_record;
  // On a 16-byte boundary (the allocation's own), so that a key of up to 16
  // bytes never straddles two cache lines: every key call copies it in and
  // out with word moves, and a move split across lines stalls the next read.
  alignas(16) uint8_t current_key[ix3::kMaxKeyLength];
  uint32_t lock_count;  // index lock nesting (lock manager)
  uint8_t header[ix3::kHeaderSize];
  uint32_t cached_node;  // node held in `node`; 0 = none
  uint8_t* node;         // node_size bytes (see the note at the top)
  NodeCache* cache;      // null: no cache
  void* grown_cache;     // the block of a cache grown past the first; null: none
  IndexCursor cursor;
  // Engine bookkeeping.
  int32_t handle;      // the file's handle (its registry key)
  uint32_t node_size;  // node size the buffer was allocated for; the header
                       // is refused on every read unless it agrees
  // Whether the file's byte 0x070 holds the "not closed cleanly" mark (put
  // there by this handle, or found left by a writer that died), and whether
  // this handle holds the writer byte (platform/writer_lock.h) meanwhile.
  uint8_t unclean;
  bool holds_writer_byte;
  // Set while INSERT_XB or UPDATE_XB runs over this index: a header flush
  // between its packs (system variable 37) keeps the mark, since the index
  // matches the records only once the whole list is done.
  bool holds_mark;
  bool tree_trusted;  // the header's next node was checked against the file
                      // since the header was last read (tree_guard); this
                      // handle's own changes, zaps and rebuilds keep it true
};

// State flag: the index is not sound (its writer died, or a rebuild was cut
// short) and is refused by every key operation until REINDEX_XB or
// ZAP_INDEX_XB makes it whole. Reported by STAT_INDEX_XB.
constexpr uint16_t kStateNotClosedCleanly = 0x0008;

inline bool not_closed_cleanly(const IndexControlBlock* icb) {
  return (icb->head.state_flags & kStateNotClosedCleanly) != 0;
}
// 8524 for an index that is not sound, else 0. Every key operation asks.
[[nodiscard]] inline int32_t index_usable(const IndexControlBlock* icb) {
  return not_closed_cleanly(icb) ? TX_INDEX_NOT_CLOSED_CLEANLY : 0;
}

// Puts the mark into byte 0x070 before the first node write after a flush,
// taking the writer byte (a conflict does not stop the write). Write
// statuses.
[[nodiscard]] int32_t mark_index_unclean(IndexControlBlock* icb);

// After INSERT_XB or UPDATE_XB: clears holds_mark, and the mark itself when
// a flush made the header whole meanwhile (a 1-byte write; a failure leaves
// the mark for the next flush).
void release_held_mark(IndexControlBlock* icb);

// Decides, for a header just read, whether the index is sound: a mark in
// byte 0x070 whose writer is gone or cannot be told alive (writer_lock.h)
// sets kStateNotClosedCleanly, a live writer's mark is work in progress and
// leaves the index usable. The image gets byte 0x070 clear.
void judge_index_mark(IndexControlBlock* icb);

// A node whose entry count exceeds the keys per node, or a header that fails
// the open checks without a closer status, is damaged: "not an index file".
constexpr int32_t kDamagedIndex = TX_NOT_INDEX_FILE;

// Finds an open index: 8306 unknown handle (or 0), 8308 a data file.
[[nodiscard]] inline int32_t find_index_file(int32_t handle, IndexControlBlock** icb) {
  ControlBlockHead* head = nullptr;
  if (int32_t status = find_control_block(handle, false, &head)) return status;
  *icb = reinterpret_cast<IndexControlBlock*>(head);
  return 0;
}

// 8525 when the index is bound to an open data file whose records were
// renumbered (packed, zapped) since the index was created, rebuilt or
// zapped, else 0. Compares the two header images: the lock manager's
// re-reads bring in what other processes did.
[[nodiscard]] int32_t index_behind_table(const IndexControlBlock* icb);

// At a rebuild or zap, while the file carries the mark (the generation
// travels with it): the index takes its bound data file's pack generation.
// Sets the header-changed flag; nothing without an open data file.
void adopt_table_generation(IndexControlBlock* icb);

// find_index_file for a key operation: also 8524 for an index not sound,
// 8525 for one behind its table.
[[nodiscard]] inline int32_t find_usable_index(int32_t handle, IndexControlBlock** icb) {
  if (int32_t status = find_index_file(handle, icb)) return status;
  if (int32_t status = index_usable(*icb)) return status;
  return index_behind_table(*icb);
}

// ---- header image accessors (no file access) -------------------------------

inline uint32_t header_u32(const IndexControlBlock* icb, uint32_t offset) {
  return ix3::load_u32le(icb->header + offset);
}
inline void mark_header_changed(IndexControlBlock* icb) {
  icb->head.state_flags |= kStateHeaderChanged;
}
inline bool header_changed(const IndexControlBlock* icb) {
  return (icb->head.state_flags & kStateHeaderChanged) != 0;
}
// Stores a header field and sets the header-changed flag.
inline void set_header_u32(IndexControlBlock* icb, uint32_t offset, uint32_t value) {
  ix3::store_u32le(icb->header + offset, value);
  mark_header_changed(icb);
}

inline uint32_t root_node(const IndexControlBlock* icb) { return header_u32(icb, ix3::kOffRoot); }
inline uint32_t key_count(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffKeyCount);
}
inline uint32_t free_head(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffFreeHead);
}
inline uint32_t next_node(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffNextNode);
}
inline uint32_t key_length(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffKeyLength);
}
inline uint32_t keys_per_node(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffKeysPerNode);
}
inline uint32_t key_flags(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffKeyFlags);
}
inline uint32_t sort_id(const IndexControlBlock* icb) { return key_flags(icb) & ix3::kSortIdMask; }
inline bool has_duplicates(const IndexControlBlock* icb) {
  return (key_flags(icb) & ix3::kFlagDuplicates) != 0;
}
inline uint32_t table_generation(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffTableGeneration);
}
inline uint32_t part_count(const IndexControlBlock* icb) {
  return header_u32(icb, ix3::kOffPartCount);
}
inline const uint8_t* collate_table(const IndexControlBlock* icb) {
  return icb->header + ix3::kOffCollateTable;
}
inline int32_t data_handle(const IndexControlBlock* icb) { return icb->head.per_kind; }

inline void set_root_node(IndexControlBlock* icb, uint32_t v) {
  set_header_u32(icb, ix3::kOffRoot, v);
}
inline void set_key_count(IndexControlBlock* icb, uint32_t v) {
  set_header_u32(icb, ix3::kOffKeyCount, v);
}
inline void set_free_head(IndexControlBlock* icb, uint32_t v) {
  set_header_u32(icb, ix3::kOffFreeHead, v);
}
inline void set_next_node(IndexControlBlock* icb, uint32_t v) {
  set_header_u32(icb, ix3::kOffNextNode, v);
}

// ---- node primitives --------------------------------------------------------
// Each acts on the block's node buffer and file. Any failure empties the
// buffer (cached_node 0) so that the next operation reads the file again;
// header fields keep what the failing operation had already changed.

// File offset of node `number` in *offset: 8316 when it overflows 32 bits or
// exceeds system variable 41. Reads nothing.
[[nodiscard]] int32_t node_offset(uint32_t number, uint32_t node_size, uint32_t* offset);

// Makes node `number` the buffer's content; nothing is read when it is
// already cached. 8508 node 0, 8316 offset, 38 short read, a service status,
// or kDamagedIndex when the entry count exceeds the keys per node.
[[nodiscard]] int32_t load_node(IndexControlBlock* icb, uint32_t number);

// Node `number`'s bytes for reading, in *bytes: the buffer when it caches the
// node, the node cache's copy without copying it, else the buffer after a
// read. Valid until the next node operation. Statuses as load_node.
[[nodiscard]] int32_t view_node(IndexControlBlock* icb, uint32_t number, const uint8_t** bytes);

// Writes the buffer as node `number` after clearing the bytes past its last
// entry; the buffer then caches `number`. 8509 node 0, 8316 offset,
// kDamagedIndex when the buffer's entry count exceeds the keys per node, or a
// service status.
[[nodiscard]] int32_t write_node(IndexControlBlock* icb, uint32_t number);

// Takes the free-list head (following its link) or else the next node
// (8316 when that lies beyond system variable 41), clears the buffer, makes
// the new number the cached node and the cursor's current node, and returns
// it in *number. The node reaches the file only when it is written. Changes
// the free-list head or next node in the header image. Statuses as load_node;
// kDamagedIndex, with nothing changed, when the node taken is in use: the root
// or an ancestor on the cursor's path, or a free-list head that is not a freed
// node (bytes past its link not zero) or lies past the next node.
[[nodiscard]] int32_t allocate_node(IndexControlBlock* icb, uint32_t* number);

// Writes node `number` as a freed node linked to the current free-list head
// and makes it the head. 8509 node 0, 8316, or a service status (the free
// list is unchanged on failure).
[[nodiscard]] int32_t free_node(IndexControlBlock* icb, uint32_t number);

// Forgets the node in the buffer and every node in the cache: the next
// operation reads them from the file again.
void invalidate_node_cache(IndexControlBlock* icb);

// Before a store or delete changes anything: when the file holds nodes at or
// past the header's next node (a node could then be handed out twice), the
// whole tree is checked once, and a tree that fails the check is refused with
// kDamagedIndex. A tail that nothing links to (left by a killed process, an
// undone change or a zap) is harmless and accepted. Asked once per header
// read. Otherwise the read or check status.
[[nodiscard]] int32_t check_tree_before_change(IndexControlBlock* icb);

// Clears the cursor (not the current key and record).
void clear_cursor(IndexControlBlock* icb);

// ---- header input/output ----------------------------------------------------

// Writes the 112 changing header bytes (and bytes 0x070..0x077, the mark
// and the table generation, while the file holds the mark), commits the
// file and clears the header-changed flag; nothing at all when the flag is
// clear and no mark is to be cleared. The mark leaves the file with the
// flush, unless the index is not sound (kStateNotClosedCleanly) or a
// composite operation holds it, when it stays. On failure the service
// status, and the flag stays set.
[[nodiscard]] int32_t flush_index_header(IndexControlBlock* icb);

// Reads the 1024 header bytes from the file into the image, then clears the
// cursor and the cached node. 8307 when the header-changed flag is set, 38 on
// a short read, a service status, or a header check status (see
// check_index_header, and check_index_binding while the bound data file is
// open); the image is unchanged on every failure.
[[nodiscard]] int32_t reread_index_header(IndexControlBlock* icb);

// The checks that keep a damaged or foreign header out of the engine, for a
// header whose signature already matched: 8534 node size not 512/1024/2048
// (or, with expected_node_size nonzero, not that size), 8523 key length not
// 1..64, kDamagedIndex keys per node not (node size - 5) div (key length + 8),
// 8545 part count above 16.
[[nodiscard]] int32_t check_index_header(const uint8_t* header, uint32_t expected_node_size);

// The key parts of `header` against the records of the data file the index
// is bound to: every part (an integer part with its source field) must lie
// inside the record, or key building would read past the caller's record
// buffer. kDamagedIndex when one does not.
[[nodiscard]] int32_t check_index_binding(const uint8_t* header, const DataControlBlock* dcb);

// Closes an open index as CLOSE_INDEX_XB does (EXIT_XB uses it): flushes a
// changed header, closes the file, releases the block. The close's status
// when it fails (the index stays open with kKeepOnFailure), else 0 or
// 8192 + 1 (flush failed) + 2 (release failed).
[[nodiscard]] int32_t close_index_file(int32_t handle, CloseOnFailure on_failure);

// ---- key ordering -----------------------------------------------------------

// 0 when the index's sort id has a compare routine (system variable 1..19
// nonzero), else 8533. Key operations call it once before comparing.
[[nodiscard]] int32_t compare_routine_ready(const IndexControlBlock* icb);

// Orders two stored-length keys of this index through the compare routine of
// its sort id: -1, 0 or +1. A caller's routine receives (a, b, key length,
// index handle); the built-in also receives the sort id and the block. With
// no routine (see compare_routine_ready) keys compare equal.
int compare_keys(const IndexControlBlock* icb, const uint8_t* a, const uint8_t* b);

// The built-in byte order (sort id 1): -1, 0 or +1, the first differing
// unsigned byte deciding. Compared as big-endian numbers, 8 bytes at a time
// and then 4, 2, 1: keys are short, and a call to memcmp costs more than
// comparing them.
namespace key_order_detail {
template <typename Word>
inline Word load_big_endian(const uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little && sizeof(Word) == 8) {
    word = __builtin_bswap64(word);
  } else if constexpr (std::endian::native == std::endian::little && sizeof(Word) == 4) {
    word = __builtin_bswap32(word);
  } else if constexpr (std::endian::native == std::endian::little && sizeof(Word) == 2) {
    word = __builtin_bswap16(word);
  }
  return word;
}
}  // namespace key_order_detail

// Copies `length` bytes (sizeof(Word) to 2 * sizeof(Word)) as two word moves
// that may overlap in the middle.
template <typename Word>
inline void copy_two_words(uint8_t* out, const uint8_t* in, uint32_t length) {
  Word head, tail;
  std::memcpy(&head, in, sizeof head);
  std::memcpy(&tail, in + length - sizeof tail, sizeof tail);
  std::memcpy(out, &head, sizeof head);
  std::memcpy(out + length - sizeof tail, &tail, sizeof tail);
}

// Copies a key of `length` bytes (at most 64) between two buffers that do
// not overlap. A walk copies every key twice (to the current key, then to the
// caller): keys of 4 to 16 bytes, the common ones, go as two word moves each
// instead of a library call.
inline void copy_key(void* to, const void* from, uint32_t length) {
  auto* out = static_cast<uint8_t*>(to);
  const auto* in = static_cast<const uint8_t*>(from);
  if (length >= 8 && length <= 16) {
    copy_two_words<uint64_t>(out, in, length);
  } else if (length >= 4 && length < 8) {
    copy_two_words<uint32_t>(out, in, length);
  } else {
    std::memcpy(out, in, length);
  }
}

inline int key_byte_order(const uint8_t* a, const uint8_t* b, uint32_t length) {
  using key_order_detail::load_big_endian;
  uint32_t at = 0;
  for (; at + 8 <= length; at += 8) {
    const uint64_t x = load_big_endian<uint64_t>(a + at), y = load_big_endian<uint64_t>(b + at);
    if (x != y) return x > y ? 1 : -1;
  }
  if (at + 4 <= length) {
    const uint32_t x = load_big_endian<uint32_t>(a + at), y = load_big_endian<uint32_t>(b + at);
    if (x != y) return x > y ? 1 : -1;
    at += 4;
  }
  if (at + 2 <= length) {
    const uint16_t x = load_big_endian<uint16_t>(a + at), y = load_big_endian<uint16_t>(b + at);
    if (x != y) return x > y ? 1 : -1;
    at += 2;
  }
  if (at < length && a[at] != b[at]) return a[at] > b[at] ? 1 : -1;
  return 0;
}

// The compare routine of an index looked up once, for the many comparisons of
// one call (a descent), which then read no system variable.
struct KeyOrder {
  const IndexControlBlock* icb;
  intptr_t routine;  // 0: none, keys compare equal
  bool bytewise;     // the built-in byte order: key_byte_order
  uint32_t length;
};
KeyOrder key_order_of(const IndexControlBlock* icb);
// compare_keys with the routine of `order`.
int compare_keys_in(const KeyOrder& order, const uint8_t* a, const uint8_t* b);
inline int compare_keys(const KeyOrder& order, const uint8_t* a, const uint8_t* b) {
  if (order.bytewise) return key_byte_order(a, b, order.length);
  return compare_keys_in(order, a, b);
}

// True while the built-in routine orders the index's keys byte by byte (sort
// id 1 with system variable 1 at the built-in): key_byte_order then gives
// what compare_keys would, until system variable 1 changes.
bool orders_bytewise(const IndexControlBlock* icb);

// Asks the compare routine for its high key: a key ordering after every key
// that can be stored. *key receives its address (valid until the next high
// key request), *status 0 or 8533 (no routine, or a routine answering 0).
void high_key(const IndexControlBlock* icb, const uint8_t** key, int32_t* status);

// ---- key building -----------------------------------------------------------

// Builds the key of `record` (delete flag first) into `key` (key-length
// bytes) through the key-build routine of system variable 20: the built-in
// is given the block, a replacement the handle. 8532 no routine; 8610 when
// the record carries the skip byte (the key is complete all the same); the
// routine's own statuses otherwise (8310, 8311, 8601).
[[nodiscard]] int32_t build_index_key(IndexControlBlock* icb, const void* record, void* key);

}  // namespace tarvex
