// Record-range locks and the data part of a LockPack.
//
// Each range a handle locks is kept in its table of held ranges until the
// handle releases it with the same first record and count. Ranges do not
// nest: locking a held range again, or relocking it, sets its mode. A change of a range moves only
// the bytes whose mode changes, given the handle's whole-file lock and its other ranges
// (held_ranges.h): a range inside an exclusive whole-file lock makes no call,
// an exclusive range inside a shared one raises its bytes, and a release
// gives the bytes back whatever the whole-file lock and the other ranges
// still hold them as. Releasing a range that is not held changes nothing and
// succeeds; a relock of a range that is not held locks it. The handle's
// table has room for 64 ranges (8 when it is full).
#include "data/data_file.h"
#include "ops/held_ranges.h"
#include "ops/lock_manager.h"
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

// The entry holding exactly this region, or -1.
int find_held(const HeldRanges& ranges, uint32_t offset, uint32_t length) {
  for (uint32_t i = 0; i < ranges.count; ++i) {
    if (ranges.entries[i].offset == offset && ranges.entries[i].length == length) return int(i);
  }
  return -1;
}

uint8_t whole_mode(const LockTarget& data) {
  if (!holds_whole_file(data)) return kLockNone;
  return (data.head->state_flags & kStateLockShared) != 0 ? kLockShared : kLockExclusive;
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
  HeldRanges& ranges = data.data->ranges;
  const LockState now{whole_mode(data)};
  const int held = find_held(ranges, offset, length);
  if (request == LockRequest::kUnlock) {
    if (held < 0) return 0;
    const LockState after{now.whole, held};
    if (int32_t status = change_locks(data.handle, ranges, now, after, offset, length))
      return status;
    ranges.entries[held] = ranges.entries[--ranges.count];
    return 0;
  }
  const HeldRange range{offset, length, shared ? kLockShared : kLockExclusive};
  if (held >= 0) {  // ranges do not nest: a second lock sets the mode
    const LockState after{now.whole, held, &range};
    if (int32_t status = change_locks(data.handle, ranges, now, after, offset, length))
      return status;
    ranges.entries[held] = range;
    return 0;
  }
  if (ranges.count == kMaxHeldRanges) return TX_NO_MEMORY;  // the handle's table is full
  const LockState after{now.whole, -1, &range};
  if (int32_t status = change_locks(data.handle, ranges, now, after, offset, length)) return status;
  ranges.entries[ranges.count++] = range;
  return 0;
}

int32_t lock_data_part(const LockTarget& data, LockRequest request, bool shared, uint32_t first,
                       uint32_t count) {
  if (first != 0) return lock_record_range(data, request, shared, first, count);
  return whole_file_request(data, request, shared);
}

}  // namespace tarvex
