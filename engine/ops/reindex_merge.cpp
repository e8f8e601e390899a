// Phase 2 of a rebuild: the R sorted runs of the work file are merged into
// the leaves of the new tree, nodes 1..Lf, written in order from byte 1024
// on.
//
// Each run is read through a buffer of b slots. A run takes part while it
// has slots left and its current slot is not a filler (record number 0);
// the winner is the lowest current key, the lowest-numbered run among equal
// keys (reindex_select.h: a linear scan, or a winner tree from
// kReindexTreeRuns runs on, which chooses the same run every time). Leaves
// receive `fill` entries each, the last one fewer, with every child pointer
// 0, and wait in the node output area until A of them can be written at
// once. Equal keys in a row are refused (8502, the key becomes the index's
// current key) or, with the duplicates flag, numbered 0, 1, 2... in the
// enumerator, the last two bytes of the key, big-endian.
//
// Besides the work buffer the merge asks for one small block of its own
// (reindex_merge_memory): every run's current slot, the winner tree's nodes
// and a read-ahead area. When keys arrive mostly in order the runs are
// drained one after another, and a run's buffer of b slots (31 at the
// default buffer size) would be read back some 250 times, one system call
// each. So when a run needs two loads in a row, with no other run loading in
// between, its next slots are read into the read-ahead area, as many as it
// holds, in one call, and its following loads are copied from there. Without
// the block the merge makes the same choices by the scan and reads every load
// straight into its buffer: the block changes how fast the leaves come, never
// what they hold.
#include <algorithm>
#include <cstring>

#include "ops/reindex_job.h"
#include "ops/reindex_select.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {
namespace {

using namespace ix3;

constexpr uint32_t kMergeProgressBase = 20;
constexpr uint32_t kMergeProgressSpan = 69;
constexpr uint32_t kMaxEnumerator = 65535;

class Merge {
 public:
  explicit Merge(ReindexJob& job)
      : job_(job),
        plan_(job.plan),
        table_(reinterpret_cast<uint32_t*>(job.work)),
        previous_(job.work + plan_.previous_key_at),
        nodes_(job.work + plan_.node_area_at),
        input_(job.work + plan_.input_area_at),
        estimate_(std::max(1u, job.keys / job.fill)) {}

  [[nodiscard]] int32_t run() {
    std::memcpy(job_.work + plan_.high_key_at, job_.filler, plan_.slot_size);
    std::memcpy(previous_, job_.filler, plan_.slot_size);
    std::memset(nodes_, 0, size_t(plan_.node_area_nodes) * job_.node_size);
    std::memset(table_, 0, size_t(plan_.run_count) * kReindexRunEntry);
    for (uint32_t run = 0; run < plan_.run_count; ++run) {
      if (int32_t status = load(run)) return status;
    }
    if (int32_t status = begin_overwrite(job_)) return status;

    auto head = [this](uint32_t run) { return this->head(run); };
    auto compare = [this](const uint8_t* a, const uint8_t* b) { return compare_slots(job_, a, b); };
    void* memory = nullptr;
    WinnerTree tree;
    bool use_tree = false;
    const uint32_t block_bytes = reindex_merge_memory(plan_.run_count);
    if (block_bytes != 0 && os::allocate(block_bytes, &memory) == 0) {
      auto* block = static_cast<uint8_t*>(memory);
      heads_ = reinterpret_cast<const uint8_t**>(block);
      for (uint32_t run = 0; run < plan_.run_count; ++run) heads_[run] = find_head(run);
      block += size_t(plan_.run_count) * sizeof(heads_[0]);
      use_tree = plan_.run_count >= kReindexTreeRuns;
      if (use_tree) {
        tree.build(reinterpret_cast<uint32_t*>(block), plan_.run_count, head, compare);
        block += WinnerTree::bytes_for(plan_.run_count);
      }
      ahead_ = block;
      ahead_slots_ = kReindexReadAhead / plan_.slot_size;
    }
    int32_t status = 0;
    for (;;) {
      const uint32_t winner =
          use_tree ? tree.winner() : scan_for_winner(plan_.run_count, head, compare);
      if (winner == kNoRun) break;
      if ((status = append(head(winner))) != 0) break;
      if ((status = advance(winner)) != 0) break;
      if (use_tree) tree.replay(winner, head, compare);
      const auto share = uint32_t(uint64_t(kMergeProgressSpan) * job_.leaves / estimate_);
      report_progress(job_, kMergeProgressBase + std::max(1u, share));
    }
    if (memory != nullptr) (void)os::release(memory);
    heads_ = nullptr;
    ahead_ = nullptr;
    if (status != 0) return status;
    if (entries_ > 0) complete_leaf();
    return write_leaves();
  }

 private:
  uint32_t* counters(uint32_t run) const { return table_ + 2 * size_t(run); }
  uint8_t* buffer_of(uint32_t run) const {
    return input_ + uint64_t(run) * plan_.run_buffer_slots * plan_.slot_size;
  }

  // The current slot of a run, or nullptr when the run has no key left.
  const uint8_t* head(uint32_t run) const {
    return heads_ != nullptr ? heads_[run] : find_head(run);
  }
  const uint8_t* find_head(uint32_t run) const {
    const uint32_t* c = counters(run);
    if (c[1] >= plan_.run_slots) return nullptr;
    const uint8_t* slot = buffer_of(run) + uint64_t(c[0]) * plan_.slot_size;
    return load_u32le(slot + job_.key_length) == 0 ? nullptr : slot;
  }

  // Reads `count` slots of `run` from its slot `from` on into `into`.
  [[nodiscard]] int32_t read_slots(uint32_t run, uint32_t from, uint32_t count, uint8_t* into) {
    const uint64_t at = (uint64_t(run) * plan_.run_slots + from) * plan_.slot_size;
    uint32_t offset = 0;
    if (int32_t status = check_position(at, &offset)) return status;
    return os::read_at(job_.work_handle, offset, into, count * plan_.slot_size);
  }

  // Fills the run's buffer with its next load: b slots, or the rest of the
  // run when fewer are left; from the read-ahead area when it holds them,
  // through it when the run loads twice in a row (see the top of the file).
  [[nodiscard]] int32_t load(uint32_t run) {
    uint32_t* c = counters(run);
    const uint32_t from = c[1];
    const uint32_t slots = std::min(plan_.run_slots - from, plan_.run_buffer_slots);
    const size_t bytes = size_t(slots) * plan_.slot_size;
    c[0] = 0;
    const bool again = run == last_loaded_;
    last_loaded_ = run;
    if (run == ahead_run_ && from >= ahead_from_ && from + slots <= ahead_to_) {
      std::memcpy(buffer_of(run), ahead_ + size_t(from - ahead_from_) * plan_.slot_size, bytes);
      return 0;
    }
    if (!again || ahead_slots_ <= slots) return read_slots(run, from, slots, buffer_of(run));
    const uint32_t ahead = std::min(plan_.run_slots - from, ahead_slots_);
    ahead_run_ = kNoRun;  // until the read succeeded
    if (int32_t status = read_slots(run, from, ahead, ahead_)) return status;
    ahead_run_ = run;
    ahead_from_ = from;
    ahead_to_ = from + ahead;
    std::memcpy(buffer_of(run), ahead_, bytes);
    return 0;
  }

  [[nodiscard]] int32_t advance(uint32_t run) {
    uint32_t* c = counters(run);
    ++c[0];
    ++c[1];
    if (c[0] == plan_.run_buffer_slots && c[1] < plan_.run_slots) {
      if (int32_t status = load(run)) return status;
    }
    if (heads_ != nullptr) heads_[run] = find_head(run);
    return 0;
  }

  // Appends the winner's slot as the next entry of the current leaf.
  [[nodiscard]] int32_t append(const uint8_t* slot) {
    const uint32_t length = job_.key_length;
    uint8_t* leaf = nodes_ + size_t(held_) * job_.node_size;
    uint8_t* entry = node_key(leaf, length, entries_);
    std::memcpy(entry, slot, plan_.slot_size);  // key and record number
    if (!first_ && compare_slots(job_, slot, previous_) == 0) {
      if (!job_.duplicates) {
        IndexControlBlock* icb = job_.icb;
        std::memset(icb->current_key, 0, sizeof icb->current_key);
        std::memcpy(icb->current_key, slot, length);
        icb->current_record = load_u32le(slot + length);
        return TX_KEY_EXISTS;
      }
      if (++enumerator_ > kMaxEnumerator) return TX_ENUMERATOR_EXHAUSTED;
      store_u16be(entry + length - kEnumeratorSize, uint16_t(enumerator_));
    } else {
      enumerator_ = 0;
    }
    first_ = false;
    std::memcpy(previous_, slot, plan_.slot_size);
    if (++entries_ == job_.fill) {
      complete_leaf();
      if (held_ == plan_.node_area_nodes) return write_leaves();
    }
    return 0;
  }

  void complete_leaf() {
    set_node_count(nodes_ + size_t(held_) * job_.node_size, entries_);
    entries_ = 0;
    ++held_;
    ++job_.leaves;
  }

  // Writes the completed leaves waiting in the output area and clears it.
  [[nodiscard]] int32_t write_leaves() {
    if (held_ == 0) return 0;
    const uint32_t first = job_.leaves - held_ + 1;
    uint32_t offset = 0, last = 0;
    if (int32_t status = node_offset(job_.leaves, job_.node_size, &last)) return status;
    if (int32_t status = check_position(last, &last)) return status;
    if (int32_t status = node_offset(first, job_.node_size, &offset)) return status;
    const size_t bytes = size_t(held_) * job_.node_size;
    if (int32_t status = os::write_at(job_.icb->handle, offset, nodes_, uint32_t(bytes))) {
      return status;
    }
    std::memset(nodes_, 0, bytes);
    held_ = 0;
    return 0;
  }

  ReindexJob& job_;
  const ReindexPlan& plan_;
  uint32_t* table_;          // per run: slots taken from the buffer load, in total
  uint8_t* previous_;        // the previous key as it came from its run
  uint8_t* nodes_;           // node output area
  uint8_t* input_;           // run buffers
  const uint32_t estimate_;  // E: leaves expected, for the progress
  uint32_t held_ = 0;        // completed leaves waiting in the output area
  uint32_t entries_ = 0;     // entries of the leaf being filled
  uint32_t enumerator_ = 0;
  bool first_ = true;
  // The merge's own block (none when it could not be had): every run's
  // current slot, and the read-ahead area, which holds slots ahead_from_ up
  // to ahead_to_ of run ahead_run_.
  const uint8_t** heads_ = nullptr;
  uint8_t* ahead_ = nullptr;
  uint32_t ahead_slots_ = 0;  // capacity in slots; 0: no read-ahead
  uint32_t ahead_run_ = kNoRun;
  uint32_t ahead_from_ = 0;
  uint32_t ahead_to_ = 0;
  uint32_t last_loaded_ = kNoRun;  // the run whose buffer was loaded last
};

}  // namespace

int32_t merge_runs(ReindexJob& job) {
  set_progress(job, kMergeProgressBase);
  return Merge(job).run();
}

}  // namespace tarvex
