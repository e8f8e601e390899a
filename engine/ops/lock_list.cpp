// LOCK_XB, RELOCK_XB and UNLOCK_XB over a list of LockPacks. Each pack names
// an index; its data file is the index's data file. The result is 0, +k when
// the index file of pack k failed or -k when its data file failed, with the
// status in pack k.
//
// Locking runs in two phases so that every process takes index files before
// data files: first every pack's index, then every pack's data file (as a
// whole or as the pack's record range). Several packs over one data file
// lock it once and raise its count for the others.
//
// Undo. When pack k fails in the index phase, the indexes of packs 1..k-1 are
// released; in the data phase, the data parts of packs 1..k-1 and then the
// indexes of all packs. After RELOCK_XB these releases lower the counts by one
// like any release. Every release is attempted whatever the others give, so
// that one failing header flush does not leave the other files of the list
// locked behind a result that reports the list as failed; a failing release
// keeps its status in its own pack (unless that pack is pack k, which keeps
// the status of the lock that failed).
#include "ops/operations.h"
#include "ops/lock_manager.h"
#include "tarvex/tarvex.h"

namespace tarvex {
namespace {

bool shared_mode(uint32_t mode) { return (mode & TX_LOCK_PACK_SHARED) != 0; }

int32_t index_part(const LockPack* lp, LockRequest request) {
  LockTarget index;
  if (int32_t status = find_index_target(lp->handle, &index)) return status;
  return whole_file_request(index, request, shared_mode(lp->index_mode));
}

int32_t data_part(const LockPack* lp, LockRequest request) {
  LockTarget data;
  if (int32_t status = find_data_of_index_target(lp->handle, &data)) return status;
  return lock_data_part(data, request, shared_mode(lp->data_mode), lp->first_record,
                        lp->record_count);
}

// An undo release keeps its failure in its pack, the first one winning.
void note_undo(LockPack* lp, int32_t status) {
  if (status != 0 && lp->status == 0) lp->status = status;
}

// Releases the indexes of the packs from `first` up to (not including) `end`.
void release_indexes(LockPack* first, const LockPack* end) {
  for (LockPack* lp = first; lp != end; lp = lp->next) {
    note_undo(lp, index_part(lp, LockRequest::kUnlock));
  }
}

// Releases the data parts of the packs from `first` up to `end`.
void release_data(LockPack* first, const LockPack* end) {
  for (LockPack* lp = first; lp != end; lp = lp->next) {
    note_undo(lp, data_part(lp, LockRequest::kUnlock));
  }
}

int32_t lock_list(LockPack* first, LockRequest request) {
  int32_t k = 1;
  for (LockPack* lp = first; lp != nullptr; lp = lp->next, ++k) {
    lp->status = 0;
    if (int32_t status = index_part(lp, request)) {
      lp->status = status;
      release_indexes(first, lp);
      return k;
    }
  }
  k = 1;
  for (LockPack* lp = first; lp != nullptr; lp = lp->next, ++k) {
    if (int32_t status = data_part(lp, request)) {
      release_data(first, lp);
      release_indexes(first, nullptr);
      lp->status = status;
      return -k;
    }
  }
  return 0;
}

}  // namespace

int32_t op_lock_xb(void* pack) {
  return lock_list(static_cast<LockPack*>(pack), LockRequest::kLock);
}

int32_t op_relock_xb(void* pack) {
  return lock_list(static_cast<LockPack*>(pack), LockRequest::kRelock);
}

// Releases every index, then every data part; stops at the first failure and
// leaves the later files locked, so that the caller can finish from pack k.
int32_t op_unlock_xb(void* pack) {
  LockPack* first = static_cast<LockPack*>(pack);
  int32_t k = 1;
  for (LockPack* lp = first; lp != nullptr; lp = lp->next, ++k) {
    lp->status = 0;
    if (int32_t status = index_part(lp, LockRequest::kUnlock)) {
      lp->status = status;
      return k;
    }
  }
  k = 1;
  for (LockPack* lp = first; lp != nullptr; lp = lp->next, ++k) {
    if (int32_t status = data_part(lp, LockRequest::kUnlock)) {
      lp->status = status;
      return -k;
    }
  }
  return 0;
}

}  // namespace tarvex
