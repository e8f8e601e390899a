// The index checker. It reads every node of the tree once, in key order, with
// its own buffers (one per level, so the cached node and the cursor stay as
// they were), marking each node in a map of the file's nodes; then it follows
// the free list over the same map. A node may be reached once: twice in the
// tree is a shared or looping child link, twice on the free list a loop, and
// a free node marked by the tree is a node in use on the free list.
#include "index/index_checker.h"

#include <cstdio>
#include <cstring>

#include "platform/services.h"

namespace tarvex {

using namespace ix3;

namespace {

// A search keeps 15 ancestors, so a tree deeper than 16 levels is unusable.
constexpr uint32_t kMaxLevels = kMaxDepth + 1;

enum : uint8_t { kUnseen = 0, kInTree = 1, kOnFreeList = 2 };

class Checker {
 public:
  Checker(IndexControlBlock* icb, IndexCheckReport* report) : icb_(icb), report_(report) {}
  // A failed release leaves nothing to undo; the report stands.
  ~Checker() {
    (void)os::release(seen_);
    (void)os::release(levels_);
  }

  int32_t run();

 private:
  int32_t fault(IndexFault kind, uint32_t node, const char* format, uint32_t a = 0,
                uint32_t b = 0) {
    report_->fault = kind;
    report_->node = node;
    std::snprintf(report_->text, sizeof report_->text, format, a, b);
    return kDamagedIndex;
  }
  // Node numbers that lie inside both the allocated area and the file.
  bool inside(uint32_t node) const { return node >= 1 && node <= last_node_; }
  // Reads the first `count` bytes of node `number`; a failure is reported.
  int32_t read_node(uint32_t number, uint8_t* buffer, uint32_t count);
  int32_t walk(uint32_t number, uint32_t level);
  int32_t walk_free_list();

  IndexControlBlock* icb_;
  IndexCheckReport* report_;
  uint32_t node_size_ = 0;
  uint32_t length_ = 0;
  uint32_t last_node_ = 0;
  uint8_t* seen_ = nullptr;    // one mark per node 0..last_node_
  uint8_t* levels_ = nullptr;  // one node buffer per level
  uint8_t previous_[kMaxKeyLength] = {};
  bool have_previous_ = false;
  uint32_t keys_ = 0;
};

int32_t Checker::read_node(uint32_t number, uint8_t* buffer, uint32_t count) {
  uint32_t offset = 0;
  int32_t status = node_offset(number, node_size_, &offset);
  if (status == 0) status = os::read_at(icb_->handle, offset, buffer, count);
  if (status != 0) {
    report_->fault = IndexFault::kUnreadable;
    report_->node = number;
    std::snprintf(report_->text, sizeof report_->text, "node %u cannot be read (status %d)", number,
                  int(status));
  }
  return status;
}

// Visits the subtree of node `number` (already marked) in key order.
int32_t Checker::walk(uint32_t number, uint32_t level) {
  uint8_t* node = levels_ + level * node_size_;
  if (int32_t status = read_node(number, node, node_size_)) return status;
  const uint32_t count = node_count(node);
  if (count == 0 || count > keys_per_node(icb_)) {
    return fault(IndexFault::kEntryCount, number, "node %u holds %u entries", number, count);
  }
  for (uint32_t j = 0; j <= count; ++j) {
    const uint32_t child = node_child(node, length_, j);
    if (child != 0) {
      if (!inside(child)) {
        return fault(IndexFault::kChildOutside, number, "node %u links to node %u outside the file",
                     number, child);
      }
      if (seen_[child] != kUnseen) {
        return fault(IndexFault::kChildTwice, number, "node %u links to node %u reached before",
                     number, child);
      }
      if (level + 1 >= kMaxLevels) {
        return fault(IndexFault::kTooDeep, number, "node %u lies below level %u", child,
                     kMaxLevels);
      }
      seen_[child] = kInTree;
      if (int32_t status = walk(child, level + 1)) return status;
    }
    if (j == count) break;
    const uint8_t* key = node_key(node, length_, j);
    if (have_previous_ && compare_keys(icb_, previous_, key) >= 0) {
      return fault(IndexFault::kKeyOrder, number,
                   "entry %u of node %u is not above the key before it", j, number);
    }
    std::memcpy(previous_, key, length_);
    have_previous_ = true;
    ++keys_;
  }
  return 0;
}

int32_t Checker::walk_free_list() {
  uint8_t link[kFreeLinkSize];
  uint32_t number = free_head(icb_);
  uint32_t from = 0;
  while (number != 0) {
    if (!inside(number)) {
      return fault(IndexFault::kFreeOutside, from, "free list links to node %u outside the file",
                   number);
    }
    if (seen_[number] == kInTree) {
      return fault(IndexFault::kFreeInUse, number, "free list holds node %u of the tree", number);
    }
    if (seen_[number] == kOnFreeList) {
      return fault(IndexFault::kFreeLoop, number, "free list reaches node %u twice", number);
    }
    seen_[number] = kOnFreeList;
    if (int32_t status = read_node(number, link, kFreeLinkSize)) return status;
    from = number;
    number = load_u32le(link);
  }
  return 0;
}

int32_t Checker::run() {
  if (load_u32le(icb_->header + kOffSignature) != kSignature ||
      check_index_header(icb_->header, icb_->node_size) != 0) {
    return fault(IndexFault::kHeader, 0, "the header image fails the open checks");
  }
  node_size_ = icb_->node_size;
  length_ = key_length(icb_);
  uint32_t size = 0;
  if (int32_t status = os::file_size(icb_->handle, &size)) return status;
  const uint32_t in_file = size > kHeaderSize ? (size - kHeaderSize) / node_size_ : 0;
  const uint32_t allocated = next_node(icb_) > 0 ? next_node(icb_) - 1 : 0;
  last_node_ = in_file < allocated ? in_file : allocated;
  if (int32_t status = os::allocate(last_node_ + 1, reinterpret_cast<void**>(&seen_))) {
    return status;
  }
  if (int32_t status = os::allocate(kMaxLevels * node_size_, reinterpret_cast<void**>(&levels_))) {
    return status;
  }

  const uint32_t root = root_node(icb_);
  if (root != 0) {
    if (int32_t status = compare_routine_ready(icb_)) {
      report_->fault = IndexFault::kHeader;
      std::snprintf(report_->text, sizeof report_->text, "no compare routine for sort id %u",
                    sort_id(icb_));
      return status;
    }
    if (!inside(root)) {
      return fault(IndexFault::kChildOutside, 0, "root node %u lies outside the file", root);
    }
    seen_[root] = kInTree;
    if (int32_t status = walk(root, 0)) return status;
  }
  if (keys_ != key_count(icb_)) {
    return fault(IndexFault::kKeyCount, root, "the header counts %u keys, the tree holds %u",
                 key_count(icb_), keys_);
  }
  return walk_free_list();
}

}  // namespace

int32_t check_index(IndexControlBlock* icb, IndexCheckReport* report) {
  *report = IndexCheckReport{};
  Checker checker(icb, report);
  return checker.run();
}

}  // namespace tarvex
