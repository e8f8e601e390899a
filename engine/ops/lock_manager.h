// The lock manager's internal pieces: whole-file locks with their nesting
// count and header refresh, record-range locks, and the data part of a
// LockPack (a whole data file or a range of its records). Only the lock
// operations use them; the one other taker of a file lock is the repair at
// open (data_recovery.cpp), for its own duration.
//
// Locked regions, handed to the lock service (open-file-description locks
// that belong to the handle and never wait):
//   whole index or data file   offset 0, length 0x7FFFFFFF
//   records f .. f+n-1         offset header length + (f-1) * record length,
//                              length n * record length
// A whole-file lock therefore overlaps every record range of the same file.
#pragma once

#include <cstdint>

#include "core/registry.h"
#include "data/data_file.h"
#include "platform/writer_lock.h"

namespace tarvex {

// A file as the whole-file lock sees it: its head (locked and lock-mode
// flags), its nesting count, its handle and its two header operations.
struct LockTarget {
  ControlBlockHead* head = nullptr;
  uint32_t* lock_count = nullptr;
  int32_t handle = 0;
  DataControlBlock* data = nullptr;  // set for a data file (record ranges need it)
  int32_t (*reread_header)(ControlBlockHead* head) = nullptr;
  int32_t (*flush_header)(ControlBlockHead* head) = nullptr;
};

// Finding the file of a pack. Each fills *target; 8306 when the handle is not
// registered (an index's data handle -1 included), 8308 when it names the
// other kind of file.
[[nodiscard]] int32_t find_index_target(int32_t index_handle, LockTarget* target);
[[nodiscard]] int32_t find_data_target(int32_t data_handle, LockTarget* target);
// The data file bound to an index: the index must be registered and an index,
// its data handle registered and a data file.
[[nodiscard]] int32_t find_data_of_index_target(int32_t index_handle, LockTarget* target);

// True while the handle holds its whole-file lock. The locked flag counts as
// well as the count: after a header flush failed in the last release the
// count is 0 but the lock is still held until a release succeeds.
bool holds_whole_file(const LockTarget& target);

enum class LockRequest { kLock, kRelock, kUnlock };

// Whole-file lock. A nested lock only counts; the first one asks the lock
// service and re-reads the header, releasing the lock again when the re-read
// fails. Statuses: the lock service's, the re-read's (8307, 38, ...).
[[nodiscard]] int32_t lock_whole_file(const LockTarget& target, bool shared);
// Changes the mode of a held whole-file lock; the count stays. Going from
// exclusive to shared flushes the header first. 8402 when not held; the
// flush's or the lock service's status (nothing changed).
[[nodiscard]] int32_t relock_whole_file(const LockTarget& target, bool shared);
// Lowers the count; the last release flushes the header of an exclusive lock
// and frees the lock. 8402 when nothing is held (after the flush); the
// flush's status (count lowered, lock held); the lock service's status (count
// restored).
[[nodiscard]] int32_t unlock_whole_file(const LockTarget& target);

// One of the three above, by request.
[[nodiscard]] int32_t whole_file_request(const LockTarget& target, LockRequest request,
                                         bool shared);

// Records first .. first+count-1 of a data file. 8609 first record 0 or
// beyond the record count in memory, or count 0; 8606 record length 0; 8316
// when the region does not fit in 32 bits; the lock service's status.
[[nodiscard]] int32_t lock_record_range(const LockTarget& data, LockRequest request, bool shared,
                                        uint32_t first, uint32_t count);

// The data part of a LockPack: the whole file when `first` is 0, else the
// record range. Statuses of the two functions above.
[[nodiscard]] int32_t lock_data_part(const LockTarget& data, LockRequest request, bool shared,
                                     uint32_t first, uint32_t count);

}  // namespace tarvex
