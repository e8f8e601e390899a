// Sizes of a rebuild. Every quantity is computed in 64 bits, so that a large
// work buffer setting cannot overflow an intermediate product.
#include "ops/reindex_plan.h"

#include <algorithm>

#include "ops/reindex_select.h"
#include "tarvex/tarvex.h"

namespace tarvex {

// Zero selects the default size, smaller values are raised to the minimum, and the result is
// rounded down to a multiple of the granule.
uint32_t reindex_buffer_size(intptr_t setting) {
  uint32_t size = static_cast<uint32_t>(setting);
  if (size == 0) size = kReindexDefaultBuffer;
  if (size < kReindexMinimumBuffer) size = kReindexMinimumBuffer;
  return size - size % kReindexBufferGranule;
}

// Example: capacity 40 at 75 percent gives 40 * 75 / 100 = 30 entries; 100 or more gives all 40,
// and 0 or less gives 0.
uint32_t reindex_fill(uint32_t capacity, intptr_t percentage) {
  if (percentage >= 100) return capacity;
  if (percentage <= 0) return 0;
  return static_cast<uint32_t>(capacity * static_cast<uint64_t>(percentage) / 100);
}

// Bytes of the merge's own block, in the order Merge::run carves it: one pointer per run, the
// winner tree from kReindexTreeRuns runs on, then the read-ahead area; with fewer than two runs
// the merge gets no block.
uint32_t reindex_merge_memory(uint32_t runs) {
  if (runs < 2) return 0;
  const uint32_t tree = runs >= kReindexTreeRuns ? WinnerTree::bytes_for(runs) : 0;
  return runs * uint32_t(sizeof(void*)) + tree + kReindexReadAhead;
}

int32_t plan_reindex(uint32_t buffer_size, uint32_t records, uint32_t record_length,
                     uint32_t key_length, uint32_t node_size, ReindexPlan* plan) {
  if (record_length == 0) return TX_RECORD_LENGTH_ZERO;
  ReindexPlan p{};
  p.buffer_size = buffer_size;
  p.work_area = buffer_size - kReindexNameArea;
  p.slot_size = key_length + kReindexRecordNumberSize;
  const uint64_t work = p.work_area;
  const uint64_t slot = p.slot_size;

  // Phase 1: runs of whole reads; slot 0 of the sort area is the pivot's.
  const uint64_t sort = work * 2 / 3 / kReindexSortGranule * kReindexSortGranule;
  p.sort_area = static_cast<uint32_t>(sort);
  // Records per read must fit in half the sort area; zero records also end here, as too small a
  // buffer.
  const uint64_t per_read = std::min<uint64_t>(records, sort / 2 / record_length);
  if (per_read == 0) return TX_REINDEX_BUFFER_SMALL;  // one record exceeds S / 2
  // Slot 0 is kept for the pivot, hence one fewer than fit.
  const int64_t capacity = std::min<int64_t>(records, int64_t(sort / slot) - 1);
  const int64_t reads = capacity > 0 ? capacity / int64_t(per_read) : 0;
  if (reads == 0) return TX_REINDEX_BUFFER_SMALL;
  p.records_per_read = static_cast<uint32_t>(per_read);
  p.reads_per_run = static_cast<uint32_t>(reads);
  // A run is whole reads: 50 records per read and 6 reads give 300-slot runs, and 1000 records
  // then need (1000 + 299) / 300 = 4 runs.
  const uint64_t run_slots = per_read * uint64_t(reads);
  p.run_slots = static_cast<uint32_t>(run_slots);
  const uint64_t runs = (records + run_slots - 1) / run_slots;
  if (runs > kReindexMaxRuns) return TX_REINDEX_TOO_MANY_RUNS;
  p.run_count = static_cast<uint32_t>(runs);

  // Phase 2: run table, two key buffers, node output area, run buffers.
  const uint64_t fixed = runs * kReindexRunEntry + 2 * kReindexKeyBuffer;
  if (work < fixed) return TX_REINDEX_LAYOUT;
  const uint64_t rest = work - fixed;
  // What remains must hold at least one node and one slot per run.
  if (rest < node_size + runs * slot) return TX_REINDEX_LAYOUT;
  // Two thirds of the rest go to the node output area; the remainder, rounded down to the granule,
  // is split equally among the run buffers.
  const uint64_t nodes = rest * 2 / 3 / node_size;
  if (nodes == 0) return TX_REINDEX_LAYOUT;
  const uint64_t input = (rest - nodes * node_size) / kReindexSortGranule * kReindexSortGranule;
  const uint64_t per_run = std::min<uint64_t>(run_slots, input / runs / slot);
  if (per_run == 0) return TX_REINDEX_LAYOUT;
  // Work area order: run table at 0, high key, previous key, node area, then run buffers, matching
  // the pointers Merge takes.
  p.high_key_at = static_cast<uint32_t>(runs * kReindexRunEntry);
  p.previous_key_at = p.high_key_at + kReindexKeyBuffer;
  p.node_area_at = p.previous_key_at + kReindexKeyBuffer;
  p.node_area_nodes = static_cast<uint32_t>(nodes);
  p.input_area_at = p.node_area_at + static_cast<uint32_t>(nodes * node_size);
  p.run_buffer_slots = static_cast<uint32_t>(per_run);
  *plan = p;
  return 0;
}

}  // namespace tarvex
