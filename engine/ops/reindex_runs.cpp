// Phase 1 of a rebuild: the data file is read in file order, r records at a
// time, and each record's key is built straight into the next free slot of
// the sort area (key, then the record number). Every q reads make a run of
// m slots: the run's keys are sorted, the slots after its last key are
// filled with the filler slot (the high key and record number 0) and the m
// slots are appended to the work file. A run whose records were all left out
// is written all the same, as m filler slots, so that the work file always
// holds R runs of m slots.
#include <algorithm>
#include <cstring>

#include "ops/reindex_job.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kReadProgressSpan = 19;

// Sorts the `keys` slots of the current run, pads it to m slots with the
// filler and appends it to the work file as run number `run`.
[[nodiscard]] int32_t write_run(ReindexJob& job, uint32_t run, uint32_t keys) {
  const ReindexPlan& plan = job.plan;
  // No callback runs during the sort, so the order chosen here holds for
  // all of it; the commonest key gets a routine of its own.
  if (job.bytewise && job.key_length == 8) {
    sort_run(job.work, keys, plan.slot_size,
             [](const uint8_t* a, const uint8_t* b) { return key_byte_order(a, b, 8); });
  } else {
    sort_run(job.work, keys, plan.slot_size,
             [&job](const uint8_t* a, const uint8_t* b) { return compare_slots(job, a, b); });
  }
  for (uint32_t slot = keys + 1; slot <= plan.run_slots; ++slot) {
    std::memcpy(job.sort_slot(slot), job.filler, plan.slot_size);
  }
  const uint64_t bytes = uint64_t(plan.run_slots) * plan.slot_size;
  uint32_t position = 0;
  if (int32_t status = check_position(run * bytes, &position)) return status;
  return os::write(job.work_handle, job.sort_slot(1), uint32_t(bytes));
}

}  // namespace

int32_t collect_runs(ReindexJob& job) {
  const ReindexPlan& plan = job.plan;
  const int32_t data = data_handle(job.icb);
  uint8_t* const read_area = job.work + plan.sort_area;
  uint32_t consumed = 0;  // records read so far
  uint32_t run = 0;
  uint32_t reads = 0;  // reads in the current run
  uint32_t keys = 0;   // keys in the current run
  while (consumed < job.records) {
    const uint32_t count = std::min(plan.records_per_read, job.records - consumed);
    uint32_t offset = 0;
    const uint64_t at = job.header_length + uint64_t(consumed) * job.record_length;
    if (int32_t status = check_position(at, &offset)) return status;
    if (int32_t status = os::read_at(data, offset, read_area, count * job.record_length)) {
      return status;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* slot = job.sort_slot(keys + 1);
      const int32_t built =
          build_index_key(job.icb, read_area + uint64_t(i) * job.record_length, slot);
      if (built == TX_RECORD_SKIPPED) continue;
      if (built != 0) return built;
      ix3::store_u32le(slot + job.key_length, consumed + i + 1);
      ++keys;
      ++job.keys;
    }
    consumed += count;
    if (++reads == plan.reads_per_run || consumed == job.records) {
      if (int32_t status = write_run(job, run, keys)) return status;
      ++run;
      reads = 0;
      keys = 0;
    }
    if (consumed < job.records) {
      const auto percent = uint32_t(uint64_t(kReadProgressSpan) * consumed / job.records);
      report_progress(job, std::max(1u, percent));
    }
  }
  return 0;
}

}  // namespace tarvex
