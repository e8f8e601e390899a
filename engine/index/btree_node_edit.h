// Entry insertion and removal inside one node image (ix3_format.h layout),
// shared by key insertion and deletion. Pure byte moves: no file access.
#pragma once

#include <cstdint>
#include <cstring>

#include "index/ix3_format.h"

namespace tarvex {

// Room for the largest node plus one entry: a node that is about to split.
constexpr uint32_t kWorkNodeSize = 2048 + ix3::kMaxKeyLength + ix3::kEntryExtra;

// An entry with its two neighbouring child pointers, as it travels up a
// split: child before, key, record number, child after.
struct EntryImage {
  uint8_t bytes[4 + ix3::kMaxKeyLength + 8];
};

inline void make_entry_image(EntryImage* image, uint32_t key_length, uint32_t child_before,
                             const uint8_t* key, uint32_t record, uint32_t child_after) {
  ix3::store_u32le(image->bytes, child_before);
  std::memcpy(image->bytes + 4, key, key_length);
  ix3::store_u32le(image->bytes + 4 + key_length, record);
  ix3::store_u32le(image->bytes + 8 + key_length, child_after);
}

// Inserts `image` before entry `slot` of `node`: the bytes from the child
// pointer before that entry move up by one entry and the image covers the
// child pointer before the new entry, the entry and the pointer after it.
// The node must have room for one more entry.
inline void insert_entry(uint8_t* node, uint32_t key_length, uint32_t slot,
                         const EntryImage& image) {
  const uint32_t count = ix3::node_count(node);
  const uint32_t step = ix3::entry_size(key_length);
  const uint32_t from = ix3::kNodeChild0 + slot * step;
  const uint32_t end = ix3::node_used_bytes(count, key_length);
  std::memmove(node + from + step, node + from, end - from);
  std::memcpy(node + from, image.bytes, step + 4);
  node[ix3::kNodeCount] = uint8_t(count + 1);
}

// Removes entry `slot` of `node`. The child pointer before it becomes the
// first non-zero of its two pointers, so that a subtree hanging on either
// side stays linked (0 when both are 0); the entries after it move down.
inline void remove_entry(uint8_t* node, uint32_t key_length, uint32_t slot) {
  const uint32_t count = ix3::node_count(node);
  const uint32_t step = ix3::entry_size(key_length);
  const uint32_t before = ix3::node_child(node, key_length, slot);
  const uint32_t kept = before != 0 ? before : ix3::node_child(node, key_length, slot + 1);
  const uint32_t to = ix3::kNodeChild0 + slot * step;
  const uint32_t end = ix3::node_used_bytes(count, key_length);
  std::memmove(node + to, node + to + step, end - (to + step));
  std::memset(node + end - step, 0, step);
  ix3::set_node_child(node, key_length, slot, kept);
  node[ix3::kNodeCount] = uint8_t(count - 1);
}

}  // namespace tarvex
