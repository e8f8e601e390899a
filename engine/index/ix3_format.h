// The IX3 index file format: a 1024-byte header followed by fixed-size nodes
// of one B-tree. All multi-byte integers are little-endian, except the 2-byte
// duplicate enumerator at the end of a key, which is big-endian so that a
// plain byte comparison orders it as an unsigned number.
//
//   +----------------+--------+--------+--------+-----
//   | header (1024)  | node 1 | node 2 | node 3 | ...      node N at
//   +----------------+--------+--------+--------+-----     1024 + (N-1) * node size
//
// Node number 0 means "no node" everywhere (no child, empty tree, empty free
// list).
//
// Header
//   OFFSET  SIZE  DESCRIPTION
//   0x000   4     signature 0x68633133 (the bytes "31ch")
//   0x004   4     node size: 512, 1024 or 2048
//   0x008   4     root node; 0 while the index holds no key
//   0x00C   4     key count
//   0x010   4     free-list head; 0 when no node is free
//   0x014   4     next node: number of the next node appended (1 in a new file)
//   0x018   4     key length, 1..64, enumerator included
//   0x01C   4     keys per node = (node size - 5) div (key length + 8)
//   0x020   4     code page of the collate table (0: no table)
//   0x024   4     country code of the collate table (0: no table)
//   0x028   4     key flags: bits 0-7 sort id, bit 16 duplicates, bit 17
//                 character set (ANSI when set); bits 8-15 zero; 18-31 kept
//   0x02C   4     part count, 0..16
//   0x030   64    16 key part descriptors of 4 bytes (below); unused ones zero
//   0x070   1     "not closed cleanly": 0 in every header flush; 1 from the
//                 first node write after a flush until the next flush, and
//                 while REINDEX_XB overwrites the tree (the index is not
//                 sound until the rebuild ends). An index that carries it
//                 and whose writer is gone is reported, never used.
//   0x071   3     reserved, zero
//   0x074   4     table generation: the pack generation of the data file
//                 (dbf_format.h) when the index was created, rebuilt or
//                 zapped; 0 for an index without a data file. It changes
//                 only while byte 0x070 is set, and travels with it.
//   0x078   228   reserved, zero; never written after creation
//   0x15C   160   key expression, upper-cased, NUL-terminated, zero-filled
//   0x1FC   4     collate table size: 256 when a table is stored, else 0
//   0x200   256   collate table (one weight per character code), else zero
//   0x300   256   reserved, zero
// Only bytes 0x000..0x077 change after creation; the header flush writes
// the 112 bytes 0x000..0x06F, and bytes 0x070..0x077 with them while byte
// 0x070 is set.
//
// Key part descriptor (4 bytes)
//   0  1  type letter of the field ('C', 'N', 'D', 'L', ...); 'C' inside
//         UPPER() is 0xC3 ('C' with bit 7 set)
//   1  1  length of this part of the key
//   2  2  offset of the part's first byte in the record, counted from the
//         byte after the delete flag
// Under the integer sort ids (3..6) the expression is one field; its
// descriptor's length is 2 or 4, and the next descriptor slot (not counted in
// the part count) holds the source field's width as a 32-bit number.
//
// Node (every node, leaf or interior); L = key length
//   OFFSET                 SIZE  DESCRIPTION
//   0                      1     entry count n (at most keys per node)
//   1                      4     child 0: keys smaller than entry 0 (0 in a leaf)
//   5 + i*(L+8)            L     key of entry i
//   5 + i*(L+8) + L        4     record number of entry i
//   5 + i*(L+8) + L + 4    4     child i+1: keys between entry i and i+1
//   5 + n*(L+8)            rest  zero (every node write clears it)
// Child j therefore lies at 1 + j*(L+8). A freed node holds only the number
// of the next free node in its first 4 bytes; the rest is zero.
#pragma once

#include <cstdint>

#include "core/coding.h"

namespace tarvex::ix3 {

// Byte order (core/coding.h): the only way index bytes are encoded and
// decoded. The duplicate enumerator is the one big-endian field.
using tarvex::load_u16be;
using tarvex::load_u16le;
using tarvex::load_u32le;
using tarvex::store_u16be;
using tarvex::store_u16le;
using tarvex::store_u32le;

constexpr uint32_t kSignature = 0x68633133;     // "31ch"
constexpr uint32_t kOldSignature = 0x68633033;  // "30ch": an earlier format
constexpr uint8_t kOldFirstByte = 0x14;         // first byte of an earlier format

constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kFlushSize = 112;          // bytes 0x000..0x06F
constexpr uint32_t kFlushWithMarkSize = 120;  // bytes 0x000..0x077
constexpr uint32_t kOpenProbeSize = 24;

// Header offsets.
constexpr uint32_t kOffSignature = 0x000;
constexpr uint32_t kOffNodeSize = 0x004;
constexpr uint32_t kOffRoot = 0x008;
constexpr uint32_t kOffKeyCount = 0x00C;
constexpr uint32_t kOffFreeHead = 0x010;
constexpr uint32_t kOffNextNode = 0x014;
constexpr uint32_t kOffKeyLength = 0x018;
constexpr uint32_t kOffKeysPerNode = 0x01C;
constexpr uint32_t kOffCodePage = 0x020;
constexpr uint32_t kOffCountry = 0x024;
constexpr uint32_t kOffKeyFlags = 0x028;
constexpr uint32_t kOffPartCount = 0x02C;
constexpr uint32_t kOffKeyParts = 0x030;
constexpr uint32_t kOffUnclean = 0x070;
constexpr uint32_t kOffReserved = 0x071;
constexpr uint32_t kOffTableGeneration = 0x074;
constexpr uint8_t kClean = 0;
constexpr uint8_t kUnclean = 1;
constexpr uint32_t kOffExpression = 0x15C;
constexpr uint32_t kExpressionSize = 160;
constexpr uint32_t kOffTableSize = 0x1FC;
constexpr uint32_t kOffCollateTable = 0x200;
constexpr uint32_t kCollateTableSize = 256;
constexpr uint32_t kOffReservedTail = 0x300;

// Key flags.
constexpr uint32_t kSortIdMask = 0x000000FF;
constexpr uint32_t kKeyLengthByteMask = 0x0000FF00;  // creation pack only
constexpr uint32_t kKeyLengthByteShift = 8;
constexpr uint32_t kFlagDuplicates = 0x00010000;
constexpr uint32_t kFlagCharset = 0x00020000;

// Sort ids.
constexpr uint32_t kSortBytes = 1;
constexpr uint32_t kSortCollate = 2;
constexpr uint32_t kSortSigned16 = 3;
constexpr uint32_t kSortUnsigned16 = 4;
constexpr uint32_t kSortSigned32 = 5;
constexpr uint32_t kSortUnsigned32 = 6;
constexpr uint32_t kSortCallerFirst = 10;
constexpr uint32_t kSortCallerLast = 19;
inline bool is_integer_sort(uint32_t sort_id) { return sort_id >= 3 && sort_id <= 6; }
inline bool uses_collate_table(uint32_t sort_id) {
  return sort_id == kSortCollate || (sort_id >= kSortCallerFirst && sort_id <= kSortCallerLast);
}

// Key part descriptors.
constexpr uint32_t kPartSize = 4;
constexpr uint32_t kMaxParts = 16;
constexpr uint32_t kPartType = 0;
constexpr uint32_t kPartLength = 1;
constexpr uint32_t kPartOffset = 2;
constexpr uint8_t kUpperBit = 0x80;

// Limits.
constexpr uint32_t kMaxKeyLength = 64;
constexpr uint32_t kEnumeratorSize = 2;
constexpr uint32_t kMaxDepth = 15;  // ancestor levels a descent keeps
constexpr uint32_t kMaxNodeSize = 2048;
inline bool valid_node_size(uint32_t size) { return size == 512 || size == 1024 || size == 2048; }
inline uint32_t keys_per_node(uint32_t node_size, uint32_t key_length) {
  return (node_size - 5) / (key_length + 8);
}

// Node layout.
constexpr uint32_t kNodeCount = 0;
constexpr uint32_t kNodeChild0 = 1;
constexpr uint32_t kNodeEntries = 5;
constexpr uint32_t kEntryExtra = 8;  // record number + right child
constexpr uint32_t kFreeLinkSize = 4;

inline uint32_t entry_size(uint32_t key_length) { return key_length + kEntryExtra; }
inline uint32_t node_used_bytes(uint32_t count, uint32_t key_length) {
  return kNodeEntries + count * entry_size(key_length);
}
inline uint32_t node_count(const uint8_t* node) { return node[kNodeCount]; }
inline void set_node_count(uint8_t* node, uint32_t count) { node[kNodeCount] = uint8_t(count); }
inline uint8_t* node_key(uint8_t* node, uint32_t key_length, uint32_t i) {
  return node + kNodeEntries + i * entry_size(key_length);
}
inline const uint8_t* node_key(const uint8_t* node, uint32_t key_length, uint32_t i) {
  return node + kNodeEntries + i * entry_size(key_length);
}
inline uint32_t node_record(const uint8_t* node, uint32_t key_length, uint32_t i) {
  return load_u32le(node_key(node, key_length, i) + key_length);
}
inline void set_node_record(uint8_t* node, uint32_t key_length, uint32_t i, uint32_t record) {
  store_u32le(node_key(node, key_length, i) + key_length, record);
}
// Child j (0..n): child 0 precedes entry 0, child j+1 follows entry j.
inline uint32_t node_child(const uint8_t* node, uint32_t key_length, uint32_t j) {
  return load_u32le(node + kNodeChild0 + j * entry_size(key_length));
}
inline void set_node_child(uint8_t* node, uint32_t key_length, uint32_t j, uint32_t child) {
  store_u32le(node + kNodeChild0 + j * entry_size(key_length), child);
}

}  // namespace tarvex::ix3
