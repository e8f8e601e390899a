// The sizes of a rebuild, computed once before any record is read: the work
// buffer, the runs of the sort and the layout of the merge. Pure arithmetic,
// no state, no file access.
//
// Work buffer (one block per rebuilt index):
//   OFFSET        SIZE         DESCRIPTION
//   0             1024         full name of the work file, NUL-terminated
//   1024          W            work area, laid out afresh by each phase
//
// Sort (phase 1), slots of key length + 4 bytes (key, then record number):
//   work area + 0   S          sort area; slot 0 holds the pivot, slots 1..m a run
//   work area + S   W - S      read area: r records read in one piece
//
// Merge (phase 2):
//   work area + 0   8 * R      run table: per run, slots taken from its current
//                              buffer load and slots taken in total (2 x u32)
//   next            128        high-key (filler slot) buffer
//   next            128        previous-key buffer
//   next            A * node   node output area: leaves waiting to be written
//   next            R * b * slot   one input buffer of b slots per run
//   (a block of its own, optional: run heads, winner tree, read-ahead area)
//
// Upper levels (phase 3):
//   work area + 0   node       the parent node being built
//   next            <= 16384   the children read from the file
//   next            the rest   finished parents waiting to be written
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kReindexDefaultBuffer = 147456;  // 144 KB
constexpr uint32_t kReindexMinimumBuffer = 49152;   // 48 KB
constexpr uint32_t kReindexBufferGranule = 4096;
constexpr uint32_t kReindexNameArea = 1024;
constexpr uint32_t kReindexSortGranule = 256;
constexpr uint32_t kReindexKeyBuffer = 128;
constexpr uint32_t kReindexRunEntry = 8;
constexpr uint32_t kReindexMaxRuns = 65535;
constexpr uint32_t kReindexChildBuffer = 16384;
constexpr uint32_t kReindexRecordNumberSize = 4;
// The merge's own block (reindex_merge.cpp): each run's current slot, the
// winner tree from this many runs on (where its log2(R) compares per key beat
// the scan's R - 1), and the read-ahead area.
constexpr uint32_t kReindexTreeRuns = 8;
constexpr uint32_t kReindexReadAhead = 32768;

struct ReindexPlan {
  uint32_t buffer_size;       // the work buffer, name area included
  uint32_t work_area;         // W = buffer size - 1024
  uint32_t slot_size;         // key length + 4
  uint32_t sort_area;         // S
  uint32_t records_per_read;  // r
  uint32_t reads_per_run;     // q
  uint32_t run_slots;         // m = q * r
  uint32_t run_count;         // R
  // Merge layout, offsets in the work area.
  uint32_t high_key_at;
  uint32_t previous_key_at;
  uint32_t node_area_at;
  uint32_t node_area_nodes;  // A
  uint32_t input_area_at;
  uint32_t run_buffer_slots;  // b
};

// The work buffer size for system variable 33: 0 means 147456, a smaller
// value is raised to 49152, the result is rounded down to a multiple of 4096.
// Only the low 32 bits of the setting count.
uint32_t reindex_buffer_size(intptr_t setting);

// Keys per leaf for a node capacity and system variable 34: the capacity
// when the percentage is 100 or more, else capacity * percentage div 100
// (0 for a percentage of 0 or below).
uint32_t reindex_fill(uint32_t capacity, intptr_t percentage);

// Bytes of the merge's own block for `runs` runs: a pointer per run, the
// winner tree's nodes (none below kReindexTreeRuns runs), the read-ahead
// area. 0 for a single run, which leaves nothing to choose and is read back
// in a load or two: that merge asks for no memory.
uint32_t reindex_merge_memory(uint32_t runs);

// Lays out the rebuild of `records` records of `record_length` bytes into
// keys of `key_length` bytes (enumerator included) and nodes of `node_size`
// bytes. Statuses: 8551 a record longer than half the sort area, or a run
// that cannot hold one read of records; 8552 65536 runs or more; 8553 the
// merge does not fit the work area. `records` must be at least 1.
[[nodiscard]] int32_t plan_reindex(uint32_t buffer_size, uint32_t records, uint32_t record_length,
                                   uint32_t key_length, uint32_t node_size, ReindexPlan* plan);

}  // namespace tarvex
