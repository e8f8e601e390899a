// The single-pack lock codes: LOCK_INDEX_XB, UNLOCK_INDEX_XB, RELOCK_INDEX_XB
// on one index file, LOCK_DATA_XB, UNLOCK_DATA_XB, RELOCK_DATA_XB on one data
// file as a whole or on a range of its records. Each returns 0 or the status,
// which the gate stores in the pack.
#include "ops/operations.h"
#include "ops/lock_manager.h"
#include "tarvex/tarvex.h"

namespace tarvex {
namespace {

int32_t index_code(void* pack, LockRequest request) {
  const LockPack* lp = static_cast<LockPack*>(pack);
  LockTarget index;
  if (int32_t status = find_index_target(lp->handle, &index)) return status;
  return whole_file_request(index, request, (lp->index_mode & TX_LOCK_PACK_SHARED) != 0);
}

int32_t data_code(void* pack, LockRequest request) {
  const LockPack* lp = static_cast<LockPack*>(pack);
  LockTarget data;
  if (int32_t status = find_data_target(lp->handle, &data)) return status;
  return lock_data_part(data, request, (lp->data_mode & TX_LOCK_PACK_SHARED) != 0, lp->first_record,
                        lp->record_count);
}

}  // namespace

int32_t op_lock_index_xb(void* pack) { return index_code(pack, LockRequest::kLock); }
int32_t op_unlock_index_xb(void* pack) { return index_code(pack, LockRequest::kUnlock); }
int32_t op_relock_index_xb(void* pack) { return index_code(pack, LockRequest::kRelock); }
int32_t op_lock_data_xb(void* pack) { return data_code(pack, LockRequest::kLock); }
int32_t op_unlock_data_xb(void* pack) { return data_code(pack, LockRequest::kUnlock); }
int32_t op_relock_data_xb(void* pack) { return data_code(pack, LockRequest::kRelock); }

}  // namespace tarvex
