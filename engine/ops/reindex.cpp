// REINDEX_XB: rebuilds each index of a list from its data file by an
// external sort.
//
// One rebuild, in order:
//   set-up    the key expression is compiled again, the key length, the
//             keys per node and the fill are recomputed, and every size of
//             the sort is laid out (reindex_plan.h) before anything is read,
//             so a setting that cannot work (a fill below 2, a record longer
//             than half the sort area, too many runs, a merge that does not
//             fit) fails here and leaves the index as it was.
//   phase 1   records are read in large pieces, their keys built into slots
//             (key, record number), sorted in runs and appended to a private
//             work file (reindex_runs.cpp).
//   phase 2   the runs are merged into the leaves, nodes 1..Lf of the index
//             (reindex_merge.cpp).
//   phase 3   the levels above are built bottom-up by promoting the last key
//             of every node (reindex_levels.cpp).
//   finish    header image, cut after the root, header flush; then, always:
//             the work file removed, the work buffer freed, progress 0.
//
// The new tree is written over the old one, in place. So that no failure can
// leave a header that describes nodes which are no longer there, the header
// on disk is first made to describe an empty index (root 0, no key, no free
// node, next node 1) and flushed, just before the first node is overwritten
// or the file is cut. From then on any failure leaves an empty index, which
// opens, checks and takes new keys, and which a second rebuild fills again;
// only the finish's own flush makes the new tree visible. A failure before
// that point leaves the header image as it was before the call (the key
// parts, key length and keys per node recomputed by the set-up are put back).
//
// Progress: the index's progress byte is 1 from the set-up, 1..19 while
// records are read, 20 when the merge starts, 21..89 during it, 90 when the
// upper levels start, 91..99 while they are built and 0 at the end, success
// or not. The callback (system variable 43) sees the same values except 20
// and 90, and always a last call with 0.
#include <atomic>
#include <cstring>

#include "ops/reindex_job.h"
#include "data/data_file.h"
#include "core/engine_state.h"
#include "ops/operations.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {

using namespace ix3;

namespace {

constexpr int32_t kMaxPacks = 256;
constexpr uint32_t kMinimumFill = 2;
// The state flags a rebuild keeps: the lock manager's.
constexpr uint16_t kKeptStateFlags = kStateLocked | kStateLockShared;

// What the set-up may change in the header image, saved so that an early
// failure can put it back.
struct SavedHeader {
  uint8_t bytes[kFlushSize];
  uint16_t state_flags;
};

void save_header(const IndexControlBlock* icb, SavedHeader* saved) {
  std::memcpy(saved->bytes, icb->header, kFlushSize);
  saved->state_flags = icb->head.state_flags;
}

void restore_header(IndexControlBlock* icb, const SavedHeader& saved) {
  std::memcpy(icb->header, saved.bytes, kFlushSize);
  icb->head.state_flags = saved.state_flags;
}

// The header image of an empty index. Sets the header-changed flag.
void make_header_empty(IndexControlBlock* icb) {
  set_root_node(icb, 0);
  set_key_count(icb, 0);
  set_free_head(icb, 0);
  set_next_node(icb, 1);
}

// The set-up after the index was found: finds the data file, compiles the key expression,
// fixes the key length, the fill and the sizes of the sort, and builds the
// filler slot. Changes the header image (parts, key length, keys per node).
[[nodiscard]] int32_t set_up(ReindexJob& job) {
  IndexControlBlock* icb = job.icb;
  if (int32_t status = find_data_file(data_handle(icb), &job.dcb)) return status;

  std::memset(icb->header + kOffPartCount, 0, 4 + kMaxParts * kPartSize);
  const auto compile = reinterpret_cast<TxKeyCompileFn>(sysvar(TX_SYSVAR_KEY_COMPILE));
  if (compile == nullptr) return TX_NO_KEY_COMPILER;
  uint32_t compiled = 0;
  if (int32_t status = compile(job.dcb, icb, &compiled)) return status;

  job.duplicates = has_duplicates(icb);
  const uint64_t length = uint64_t(compiled) + (job.duplicates ? kEnumeratorSize : 0);
  if (length == 0 || length > kMaxKeyLength) return TX_BAD_KEY_LENGTH;
  job.key_length = uint32_t(length);
  job.node_size = icb->node_size;
  const uint32_t capacity = ix3::keys_per_node(job.node_size, job.key_length);
  store_u32le(icb->header + kOffKeyLength, job.key_length);
  store_u32le(icb->header + kOffKeysPerNode, capacity);
  job.fill = reindex_fill(capacity, sysvar(TX_SYSVAR_REINDEX_FILL));

  job.records = record_count(job.dcb);
  job.record_length = record_length(job.dcb);
  job.header_length = header_length(job.dcb);
  if (job.records == 0) return 0;  // the empty index needs nothing more

  if (sysvar(TX_SYSVAR_KEY_BUILD) == 0) return TX_NO_KEY_BUILDER;
  const uint32_t id = sort_id(icb);
  if (id < TX_SYSVAR_COMPARE_FIRST || id > TX_SYSVAR_COMPARE_LAST) return TX_BAD_SORT_FUNCTION;
  if (int32_t status = compare_routine_ready(icb)) return status;
  refresh_key_order(job);
  // Fewer than two entries per node would never narrow the levels to a root.
  if (job.fill < kMinimumFill) return TX_REINDEX_LAYOUT;
  const uint32_t buffer_size = reindex_buffer_size(sysvar(TX_SYSVAR_REINDEX_BUFFER));
  if (int32_t status = plan_reindex(buffer_size, job.records, job.record_length, job.key_length,
                                    job.node_size, &job.plan)) {
    return status;
  }

  const uint8_t* high = nullptr;
  int32_t status = 0;
  high_key(icb, &high, &status);
  if (status != 0) return status;
  std::memcpy(job.filler, high, job.key_length);
  store_u32le(job.filler + job.key_length, 0);
  return 0;
}

// Phase 1 set-up: the work buffer (recorded with the engine so that EXIT_XB
// frees it after a cut-short call) with the work file's name in front.
[[nodiscard]] int32_t allocate_work_buffer(ReindexJob& job) {
  void* block = nullptr;
  if (int32_t status = os::allocate(job.plan.buffer_size, &block)) return status;
  job.buffer = static_cast<uint8_t*>(block);
  job.work = job.buffer + kReindexNameArea;
  record_work_buffer(WorkSlot::kReindex, block);
  std::memcpy(job.buffer, job.work_name, kReindexNameArea);
  return 0;
}

// Phases 1 to 3: sets job.keys and job.root.
[[nodiscard]] int32_t sort_and_build(ReindexJob& job) {
  if (int32_t status = create_work_file(job)) return status;
  if (int32_t status = allocate_work_buffer(job)) return status;
  if (int32_t status = open_work_file(job)) return status;
  // A name goes at once: the open handle is all the rebuild needs, and a
  // process that dies leaves no file of the user's keys behind. (Where the
  // delete fails, the name goes when the rebuild ends, as before.)
  if (job.work_file_exists && os::delete_file(job.work_name) == 0) {
    job.work_file_exists = false;
    record_reindex_work_file(job.work_handle, nullptr);
  }
  if (int32_t status = collect_runs(job)) return status;
  const int32_t merged = merge_runs(job);
  // The runs are not needed any more, whatever the merge did; a failure to
  // remove the file is tried again by the finish.
  (void)remove_work_file(job);
  if (merged != 0) return merged;
  return build_upper_levels(job);
}

// The finish: the header of the new tree, the cut after the root,
// the flush.
[[nodiscard]] int32_t write_new_header(ReindexJob& job) {
  IndexControlBlock* icb = job.icb;
  set_root_node(icb, job.root);
  set_next_node(icb, job.root + 1);
  set_key_count(icb, job.keys);
  set_free_head(icb, 0);
  adopt_table_generation(icb);  // the keys carry the record numbers of now
  invalidate_node_cache(icb);
  const uint16_t kept = icb->head.state_flags & kKeptStateFlags;
  icb->head.state_flags = kept | kStateHeaderChanged | kStateNotClosedCleanly;
  uint32_t end = 0;
  if (int32_t status = node_offset(job.root + 1, job.node_size, &end)) return status;
  if (int32_t status = check_position(end, &end)) return status;
  if (int32_t status = os::truncate_at(icb->handle, end)) return status;
  // The flush that makes the new tree whole clears the mark with it; until
  // it has succeeded the index stays not sound.
  icb->head.state_flags &= uint16_t(~kStateNotClosedCleanly);
  const int32_t status = flush_index_header(icb);
  if (status != 0) icb->head.state_flags |= kStateNotClosedCleanly;
  return status;
}

// Run after every rebuild that found its index, whatever happened: the work
// file and the work buffer are released. Returns the failure to remove the work
// file, the only one that can happen here.
[[nodiscard]] int32_t release_resources(ReindexJob& job) {
  const int32_t removed = remove_work_file(job);
  clear_reindex_work_file();  // the name lives in the buffer freed below
  if (job.buffer != nullptr) {
    (void)os::release(job.buffer);
    job.buffer = nullptr;
    job.work = nullptr;
  }
  clear_work_buffer(WorkSlot::kReindex);
  return removed;
}

// Rebuilds the index of `handle`; 0 or the status for its pack.
[[nodiscard]] int32_t rebuild_index(int32_t handle) {
  ReindexJob job;
  // Whatever an earlier call recorded is not this call's to release.
  clear_work_buffer(WorkSlot::kReindex);
  clear_reindex_work_file();
  job.progress.operation = 0;
  job.progress.handle = handle;
  job.progress.percent = 1;
  job.callback = reinterpret_cast<TxProgressFn>(sysvar(TX_SYSVAR_PROGRESS));

  int32_t status = find_index_file(handle, &job.icb);
  if (status == 0 && data_handle(job.icb) == -1) status = TX_NO_DATA_FILE;
  if (status != 0) {
    report_progress(job, 0);
    return status;
  }
  IndexControlBlock* icb = job.icb;
  SavedHeader saved;
  save_header(icb, &saved);
  set_progress(job, 1);

  status = set_up(job);
  if (status == 0 && job.records > 0) status = sort_and_build(job);
  if (status == 0 && !job.overwriting) status = begin_overwrite(job);  // an empty data file
  if (status == 0) status = write_new_header(job);

  if (status != 0) {
    if (job.overwriting) {
      make_header_empty(icb);
      invalidate_node_cache(icb);
    } else {
      restore_header(icb, saved);
    }
  }
  const int32_t removed = release_resources(job);
  if (status == 0) status = removed;
  report_progress(job, 0);
  return status;
}

}  // namespace

void set_progress(ReindexJob& job, uint32_t percent) {
  job.progress.percent = percent;
  if (job.icb != nullptr) {
    store_progress(&job.icb->head, uint8_t(percent));
  }
}

void report_progress(ReindexJob& job, uint32_t percent) {
  set_progress(job, percent);
  if (job.callback == nullptr) return;
  job.callback(&job.progress);
  // The callback may have installed another compare routine.
  refresh_key_order(job);
}

void refresh_key_order(ReindexJob& job) {
  job.bytewise = job.icb != nullptr && orders_bytewise(job.icb);
}

int32_t begin_overwrite(ReindexJob& job) {
  IndexControlBlock* icb = job.icb;
  // From here until the new header is written the index is not sound: the
  // mark stays in the file (so that a process that dies leaves it reported),
  // and this handle refuses key operations (a callback's among them).
  if (int32_t status = mark_index_unclean(icb)) return status;
  icb->head.state_flags |= kStateNotClosedCleanly;
  job.overwriting = true;
  make_header_empty(icb);
  invalidate_node_cache(icb);
  clear_cursor(icb);
  return flush_index_header(icb);
}

int32_t check_position(uint64_t position, uint32_t* checked) {
  const uint64_t limit = uint64_t(sysvar(TX_SYSVAR_MAX_RECORD_OFFSET)) & 0xFFFFFFFFu;
  if (position > 0xFFFFFFFFu || position > limit) return TX_POSITION_RANGE;
  *checked = uint32_t(position);
  return 0;
}

int compare_keys_of(const ReindexJob& job, const uint8_t* a, const uint8_t* b) {
  return compare_keys(job.icb, a, b);
}

int32_t op_reindex_xb(void* pack) {
  int32_t position = 0;
  for (auto* p = static_cast<AccessPack*>(pack); p != nullptr && p != TX_LIST_END_ROLLBACK;
       p = p->next) {
    ++position;
    if (position > kMaxPacks) {
      p->status = TX_TOO_MANY_PACKS;
      return position;
    }
    p->status = 0;
    if (int32_t status = rebuild_index(p->handle)) {
      p->status = status;
      return position;
    }
  }
  return 0;
}

}  // namespace tarvex
