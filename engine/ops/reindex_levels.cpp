// Phase 3 of a rebuild: the levels above the leaves, built bottom-up.
//
// For the nodes first..last of one level, each node in turn gives up its last
// entry to the parent being built: the pointer before that entry in the
// parent is the node itself, which keeps every smaller key, or, when the
// entry was the node's only one, the node's child 0 (the node stays behind
// empty and unreferenced). Parents take up to `fill` entries and are written
// as nodes last + 1, last + 2, ...; the next level is built above them,
// until a level holds a single node, the root. The greatest key thus ends as
// the root's last entry, with pointer 0 after it.
//
// The children are read and written back in pieces of up to 16384 bytes.
// Finished parents wait in the rest of the work area, which this phase has
// no other use for, and go to the file several at a time (they are
// consecutive nodes); every level's parents are written before the level
// above reads them.
#include <algorithm>
#include <cstring>

#include "ops/reindex_job.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {
namespace {

using namespace ix3;

constexpr uint32_t kLevelProgressBase = 90;
constexpr uint32_t kLevelProgressSpan = 9;
constexpr uint32_t kLastProgress = 99;

class Levels {
 public:
  explicit Levels(ReindexJob& job)
      : job_(job),
        parent_(job.work),
        children_(job.work + job.node_size),
        waiting_area_(children_ + kReindexChildBuffer),
        waiting_room_((job.plan.work_area - job.node_size - kReindexChildBuffer) / job.node_size),
        estimate_(std::max(1u, job.keys / job.fill)) {}

  [[nodiscard]] int32_t run() {
    uint32_t first = 1, last = job_.leaves;
    while (last > first) {
      uint32_t next = last + 1;  // the parent being built
      entries_ = 0;
      std::memset(parent_, 0, job_.node_size);
      held_ = 0;
      for (uint32_t c = first; c <= last; ++c) {
        report(c);
        if (held_ == 0) {
          if (int32_t status = read_children(c, last)) return status;
        }
        if (entries_ == job_.fill) {
          if (int32_t status = write_parent(next++)) return status;
        }
        if (int32_t status = promote(c)) return status;
        if (c == held_first_ + held_ - 1) {
          if (int32_t status = write_children()) return status;
        }
      }
      report(last + 1);
      if (int32_t status = write_parent(next)) return status;
      if (int32_t status = write_waiting_parents()) return status;
      first = last + 1;
      last = next;
    }
    job_.root = last;
    return 0;
  }

 private:
  void report(uint32_t c) {
    const auto share = uint32_t(uint64_t(kLevelProgressSpan) * c / estimate_);
    report_progress(job_, std::min(kLastProgress, kLevelProgressBase + std::max(1u, share)));
  }

  [[nodiscard]] int32_t position_of(uint32_t node, uint32_t* offset) {
    if (int32_t status = node_offset(node, job_.node_size, offset)) return status;
    return check_position(*offset, offset);
  }

  // Reads nodes c.. (at most up to `last`) into the child buffer; the bytes
  // that arrive decide how many it holds.
  [[nodiscard]] int32_t read_children(uint32_t c, uint32_t last) {
    const uint64_t wanted =
        std::min<uint64_t>(uint64_t(last - c + 1) * job_.node_size, kReindexChildBuffer);
    uint32_t offset = 0, got = 0;
    if (int32_t status = position_of(c, &offset)) return status;
    if (int32_t status = os::read_at(job_.icb->handle, offset, children_, uint32_t(wanted), &got)) {
      return status;
    }
    held_ = got / job_.node_size;
    if (held_ == 0) return TX_SHORT_READ;
    held_first_ = c;
    return 0;
  }

  [[nodiscard]] int32_t write_children() {
    uint32_t offset = 0;
    if (int32_t status = position_of(held_first_, &offset)) return status;
    const uint32_t bytes = held_ * job_.node_size;
    held_ = 0;
    return os::write_at(job_.icb->handle, offset, children_, bytes);
  }

  // Moves child c's last entry to the end of the parent.
  [[nodiscard]] int32_t promote(uint32_t c) {
    const uint32_t length = job_.key_length;
    uint8_t* child = children_ + size_t(c - held_first_) * job_.node_size;
    const uint32_t n = node_count(child);
    // The file may have been changed under the rebuild: never trust a count
    // that would read outside the node.
    if (n == 0 || n > keys_per_node(job_.icb)) return kDamagedIndex;
    const uint32_t before = n > 1 ? c : node_child(child, length, 0);
    uint8_t* removed = node_key(child, length, n - 1);
    set_node_child(parent_, length, entries_, before);
    std::memcpy(node_key(parent_, length, entries_), removed, length + kReindexRecordNumberSize);
    std::memset(removed, 0, job_.node_size - node_used_bytes(n - 1, length));
    set_node_count(child, n - 1);
    ++entries_;
    return 0;
  }

  // Completes the parent with its entries (the pointer after the last one is
  // 0) as node `number`, puts it among the parents waiting to be written,
  // and starts a new one.
  [[nodiscard]] int32_t write_parent(uint32_t number) {
    set_node_count(parent_, entries_);
    uint32_t offset = 0;
    if (int32_t status = position_of(number, &offset)) return status;
    if (waiting_ == 0) first_waiting_ = number;
    std::memcpy(waiting_area_ + size_t(waiting_) * job_.node_size, parent_, job_.node_size);
    if (++waiting_ == waiting_room_) {
      if (int32_t status = write_waiting_parents()) return status;
    }
    std::memset(parent_, 0, job_.node_size);
    entries_ = 0;
    return 0;
  }

  // Writes the waiting parents, nodes first_waiting_ onwards, in one piece.
  [[nodiscard]] int32_t write_waiting_parents() {
    if (waiting_ == 0) return 0;
    uint32_t offset = 0;
    if (int32_t status = position_of(first_waiting_, &offset)) return status;
    const uint32_t bytes = waiting_ * job_.node_size;
    waiting_ = 0;
    return os::write_at(job_.icb->handle, offset, waiting_area_, bytes);
  }

  ReindexJob& job_;
  uint8_t* parent_;
  uint8_t* children_;
  uint8_t* waiting_area_;  // finished parents not yet written
  // How many fit there: at least 14 (a work area of 48128 bytes, 2048-byte
  // nodes).
  const uint32_t waiting_room_;
  const uint32_t estimate_;
  uint32_t entries_ = 0;        // entries in the parent being built
  uint32_t held_ = 0;           // nodes in the child buffer; 0: empty
  uint32_t held_first_ = 0;     // number of the first of them
  uint32_t waiting_ = 0;        // parents waiting to be written
  uint32_t first_waiting_ = 0;  // number of the first of them
};

}  // namespace

int32_t build_upper_levels(ReindexJob& job) {
  set_progress(job, kLevelProgressBase);
  return Levels(job).run();
}

}  // namespace tarvex
