#include "index/tree_journal.h"

#include <cstring>

#include "index/node_cache.h"
#include "platform/services.h"

namespace tarvex {
namespace {

using namespace ix3;

// A search keeps at most 16 levels; a store writes two nodes per level, a
// delete its path, the successor's path below it and a sibling per level.
// 128 images cover every tree a search can walk.
constexpr int kMaxImages = 128;

struct Journal {
  const IndexControlBlock* icb = nullptr;  // null: no change open
  int depth = 0;
  uint32_t root = 0, keys = 0, free_list = 0, next = 0;
  int count = 0;
  bool overflow = false;
  uint32_t numbers[kMaxImages];  // nodes the change wrote, or tried to write
  uint8_t bytes[kMaxImages][kMaxNodeSize];
};

Journal journal;

int find(uint32_t number) {
  for (int i = 0; i < journal.count; ++i) {
    if (journal.numbers[i] == number) return i;
  }
  return -1;
}

bool open_for(const IndexControlBlock* icb) { return journal.icb != nullptr && journal.icb == icb; }

// True when the change wrote a node or moved a header field: only then is
// there anything to undo (a store refused with 8502 leaves its cursor alone).
bool changed_anything(const IndexControlBlock* icb) {
  if (journal.overflow || journal.count > 0) return true;
  return root_node(icb) != journal.root || key_count(icb) != journal.keys ||
         free_head(icb) != journal.free_list || next_node(icb) != journal.next;
}

// Writes the before-images back and restores the header fields. 0, or the
// first failing write's status (the rest are still tried).
int32_t undo(IndexControlBlock* icb) {
  int32_t first_failure = journal.overflow ? kDamagedIndex : 0;
  for (int i = journal.count - 1; i >= 0; --i) {
    uint32_t offset = 0;
    int32_t status = node_offset(journal.numbers[i], icb->node_size, &offset);
    if (status == 0) status = os::write_at(icb->handle, offset, journal.bytes[i], icb->node_size);
    if (status != 0 && first_failure == 0) first_failure = status;
  }
  set_root_node(icb, journal.root);
  set_key_count(icb, journal.keys);
  set_free_head(icb, journal.free_list);
  set_next_node(icb, journal.next);
  invalidate_node_cache(icb);
  clear_cursor(icb);
  return first_failure;
}

}  // namespace

int32_t journal_before_write(IndexControlBlock* icb, uint32_t number) {
  if (!open_for(icb) || number == 0) return 0;
  if (find(number) < 0 && number < journal.next) {
    // First write of the node in this change: the file still holds its
    // before-image, and so does the node cache when it has the node (it only
    // ever holds the file's bytes). The node buffer about to be written stays
    // as is.
    if (journal.count == kMaxImages) {
      journal.overflow = true;
      return 0;
    }
    uint8_t* image = journal.bytes[journal.count];
    const uint8_t* cached = icb->cache != nullptr ? node_cache_find(icb->cache, number) : nullptr;
    if (cached != nullptr) {
      std::memcpy(image, cached, icb->node_size);
    } else {
      uint32_t offset = 0;
      if (int32_t status = node_offset(number, icb->node_size, &offset)) return status;
      if (int32_t status = os::read_at(icb->handle, offset, image, icb->node_size)) return status;
    }
    journal.numbers[journal.count++] = number;
  }
  return 0;
}

TreeChange::TreeChange(IndexControlBlock* icb) : icb_(icb), outermost_(journal.icb == nullptr) {
  if (!outermost_) {
    ++journal.depth;
    return;
  }
  journal.icb = icb;
  journal.depth = 1;
  journal.root = root_node(icb);
  journal.keys = key_count(icb);
  journal.free_list = free_head(icb);
  journal.next = next_node(icb);
  journal.count = 0;
  journal.overflow = false;
}

TreeChange::~TreeChange() {
  if (!finished_) finish(0);
}

int32_t TreeChange::finish(int32_t status) {
  if (finished_) return status;
  finished_ = true;
  if (--journal.depth > 0 || !outermost_) return status;
  // Undo statuses are not reported: the operation's own failure is the one
  // the caller must see, and a failed undo leaves what the checker can name.
  if (status != 0 && changed_anything(icb_)) (void)undo(icb_);
  journal.icb = nullptr;
  return status;
}

}  // namespace tarvex
