// Record-range locks and the data part of a LockPack.
//
// Ranges keep no bookkeeping: each is one call of the lock service, and the
// caller releases each range it locked with the same first record and count.
// Releasing a range that is not held changes nothing and succeeds.
//
// Locks of one handle do not stack on this platform: a range locked inside the
// handle's own whole-file lock would merge into it, and its release would cut
// a hole into the whole-file lock that another process could then lock. So
// while the handle holds the whole file, a range goes no further than needed:
//   - a lock or relock that the whole-file lock already gives (it is
//     exclusive, or both are shared) makes no call;
//   - an exclusive range under a shared whole-file lock raises those bytes to
//     exclusive (one relock call, refused while another process shares them);
//   - the release of a range gives those bytes back the whole-file lock's mode
//     instead of freeing them (no call under an exclusive whole-file lock).
// Ranges locked before the whole file are covered by its lock, and its last
// release frees them as well.
#include "data/data_file.h"
#include "lock/lock_manager.h"
#include "platform/services.h"

namespace tarvex {
namespace {

// The region of records first .. first+count-1, checked as described in
// lock_manager.h.
[[nodiscard]] int32_t record_region(const DataControlBlock* dcb, uint32_t first, uint32_t count,
                                    uint32_t* offset, uint32_t* length) {
  if (first == 0 || first > record_count(dcb) || count == 0) return TX_BAD_RECORD_NUMBER;
  const uint64_t size = record_length(dcb);
  if (size == 0) return TX_RECORD_LENGTH_ZERO;
  // Computed wide: a region that wrapped around 32 bits would lock other
  // bytes than the records asked for.
  const uint64_t start = header_length(dcb) + (first - 1) * size;
  const uint64_t bytes = count * size;
  if (start + bytes > UINT32_MAX) return TX_POSITION_RANGE;
  *offset = uint32_t(start);
  *length = uint32_t(bytes);
  return 0;
}

// A range inside the handle's own whole-file lock (see the note above).
[[nodiscard]] int32_t range_under_whole_file(const LockTarget& data, LockRequest request,
                                             bool shared, uint32_t offset, uint32_t length) {
  const bool whole_shared = (data.head->state_flags & kStateLockShared) != 0;
  if (!whole_shared) return 0;
  if (request == LockRequest::kLock && shared) return 0;
  // Raise the bytes to exclusive, or give them back the shared mode.
  const bool to_shared = request == LockRequest::kUnlock || shared;
  return os::lock(data.handle, TX_LOCK_RELOCK | (to_shared ? TX_LOCK_SHARED : 0u), offset, length);
}

}  // namespace

int32_t lock_record_range(const LockTarget& data, LockRequest request, bool shared, uint32_t first,
                          uint32_t count) {
  uint32_t offset = 0;
  uint32_t length = 0;
  if (int32_t status = record_region(data.data, first, count, &offset, &length)) return status;
  // Records read ahead before the lock may have changed since: once locked,
  // the records come from the file.
  forget_read_ahead(data.data);
  if (holds_whole_file(data)) return range_under_whole_file(data, request, shared, offset, length);
  uint32_t mode = shared ? TX_LOCK_SHARED : 0u;
  if (request == LockRequest::kRelock) mode |= TX_LOCK_RELOCK;
  if (request == LockRequest::kUnlock) mode = TX_LOCK_UNLOCK;
  return os::lock(data.handle, mode, offset, length);
}

int32_t lock_data_part(const LockTarget& data, LockRequest request, bool shared, uint32_t first,
                       uint32_t count) {
  if (first != 0) return lock_record_range(data, request, shared, first, count);
  return whole_file_request(data, request, shared);
}

}  // namespace tarvex
