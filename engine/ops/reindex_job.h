// The rebuild of one index, shared by its phases: what the set-up found,
// the resources it holds (work file, work buffer) and what the phases
// produce. Internal to REINDEX_XB; see reindex.cpp for the design.
#pragma once

#include <cstdint>

#include "ops/reindex_plan.h"
#include "ops/reindex_sort.h"
#include "index/index_file.h"
#include "tarvex/tarvex.h"

namespace tarvex {

struct DataControlBlock;

struct ReindexJob {
  // Set-up.
  IndexControlBlock* icb = nullptr;
  DataControlBlock* dcb = nullptr;
  uint32_t records = 0;        // N
  uint32_t record_length = 0;  // L
  uint32_t header_length = 0;  // H: offset of record 1
  uint32_t key_length = 0;
  uint32_t node_size = 0;
  uint32_t fill = 0;  // entries per leaf, at most per upper node
  bool duplicates = false;
  // The index orders its keys byte by byte through the built-in compare
  // routine, which the rebuild then does itself (refresh_key_order).
  bool bytewise = false;
  ReindexPlan plan{};
  uint8_t filler[kMaxSlotSize] = {};  // high key, record number 0

  // Progress: the index's progress byte, and the callback's record.
  TxProgressFn callback = nullptr;
  ProgressRecord progress{};

  // Resources, released by the finish whatever happened.
  char work_name[kReindexNameArea] = {};  // directory, then the file's name
  bool work_file_exists = false;
  int32_t work_handle = 0;  // 0: not open
  uint8_t* buffer = nullptr;
  uint8_t* work = nullptr;   // buffer + 1024: the work area
  bool overwriting = false;  // the header on disk was made empty (begin_overwrite)

  // Results.
  uint32_t keys = 0;    // keys sorted, then merged
  uint32_t leaves = 0;  // Lf: leaves written, nodes 1..Lf
  uint32_t root = 0;

  // The slot of the work area with this index (phase 1 layout).
  uint8_t* sort_slot(uint32_t i) const { return work + uint64_t(i) * plan.slot_size; }
};

// Stores `percent` in the index's progress byte (a single byte store, read
// without the engine mutex by STAT_INDEX_XB) and the progress record.
void set_progress(ReindexJob& job, uint32_t percent);
// As set_progress, then calls the callback if there is one.
void report_progress(ReindexJob& job, uint32_t percent);

// 8316 when a file position does not fit 32 bits or exceeds system
// variable 40, the largest position the rebuild may compute.
[[nodiscard]] int32_t check_position(uint64_t position, uint32_t* checked);

// Makes the header image that of an empty index, forgets the cached node and
// the cursor, and flushes the header: called once, before the first node of
// the old tree is overwritten or cut off. Statuses of the header flush.
[[nodiscard]] int32_t begin_overwrite(ReindexJob& job);

// Notes whether the compare routine of the index's sort id is the built-in
// byte-wise one (sort id 1), so that compare_slots may order the keys without
// calling it. Called by the set-up and after every progress callback, which
// may install another routine.
void refresh_key_order(ReindexJob& job);

// Orders two slots (or keys) of the index being rebuilt by their keys:
// negative, 0 or positive, as the index's compare routine does.
int compare_keys_of(const ReindexJob& job, const uint8_t* a, const uint8_t* b);

inline int compare_slots(const ReindexJob& job, const uint8_t* a, const uint8_t* b) {
  return job.bytewise ? key_byte_order(a, b, job.key_length) : compare_keys_of(job, a, b);
}

// Phase 1: reads every record, builds its key, sorts runs of plan.run_slots
// slots and appends them to the open work file. Reads the data file, writes
// the work file; job.keys counts the keys kept. Statuses: 8316, 38, the key
// builder's (8610 only leaves a record out), the services'.
[[nodiscard]] int32_t collect_runs(ReindexJob& job);

// Phase 2: merges the runs into leaves 1..Lf of the index file (job.leaves).
// Writes index nodes only; the header image is not touched. Statuses: 8502
// (the duplicate key becomes the index's current key), 8554, 8316, 38, the
// services'.
[[nodiscard]] int32_t merge_runs(ReindexJob& job);

// Phase 3: builds the levels above the leaves and sets job.root. Reads and
// writes index nodes only. Statuses: 8316, 38, the services'.
[[nodiscard]] int32_t build_upper_levels(ReindexJob& job);

// The work file. create_work_file picks the directory (system variable 35,
// else the temporary-directory service, else "./") and makes a new file
// there, private to the user: with the built-in file routines it is open
// from then on and has no name (job.work_file_exists false); open_work_file
// opens it for the sort where it is not open yet, and records it with the
// engine, so that EXIT_XB can remove what a cut-short rebuild left.
// remove_work_file closes and deletes whatever is left and returns the first
// failure.
[[nodiscard]] int32_t create_work_file(ReindexJob& job);
[[nodiscard]] int32_t open_work_file(ReindexJob& job);
[[nodiscard]] int32_t remove_work_file(ReindexJob& job);

}  // namespace tarvex
