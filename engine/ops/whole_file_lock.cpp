// Whole-file locks of index and data files.
//
// A file's lock state is: unlocked (count 0, flags clear), locked exclusive
// (locked flag) or locked shared (locked and lock-mode flags). Nested locks
// only count: the first lock is the one operating-system call, and the first
// lock re-reads the header so that this process sees what others wrote; the
// last release writes an exclusive lock's header back so that others see
// what this process wrote, and only then frees the lock.
//
// Three places differ from a plain count, each to keep a changed header from
// ever being left without an exclusive lock around it:
//   - a release whose header flush failed keeps the lock (count lowered to 0,
//     locked flag still set); until a release succeeds the handle counts as
//     holding it, so a new lock nests instead of re-reading over the change;
//   - a change from exclusive to shared whose flush fails is refused, the lock
//     stays exclusive;
//   - releasing a file that is not locked fails with 8402 without asking the
//     operating system, which would accept it quietly and, for a data file,
//     drop the record ranges this handle holds.
// A data file's whole-file lock changes only the bytes that no record range
// of the handle keeps in a mode of its own (held_ranges.h): taking it shared
// leaves an exclusive range exclusive, and releasing it leaves every range
// locked as it was.
#include "ops/held_ranges.h"
#include "ops/lock_manager.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint16_t kLockFlags = kStateLocked | kStateLockShared;

uint8_t mode_of(bool shared) { return shared ? kLockShared : kLockExclusive; }

void set_lock_flags(ControlBlockHead* head, bool shared) {
  head->state_flags =
      uint16_t((head->state_flags & ~kLockFlags) | kStateLocked | (shared ? kStateLockShared : 0));
}

void clear_lock_flags(ControlBlockHead* head) {
  head->state_flags = uint16_t(head->state_flags & ~kLockFlags);
}

bool held_shared(const LockTarget& target) {
  return (target.head->state_flags & kStateLockShared) != 0;
}

// Moves the whole-file lock from one mode to another through the lock
// service; for a data file, around the record ranges the handle holds.
[[nodiscard]] int32_t change_whole(const LockTarget& target, uint8_t from, uint8_t to) {
  if (target.data == nullptr) {
    return os::lock(target.handle, lock_service_mode(from, to), kWholeFileOffset, kWholeFileLength);
  }
  return change_locks(target.handle, target.data->ranges, LockState{from}, LockState{to},
                      kWholeFileOffset, kWholeFileLength);
}

}  // namespace

bool holds_whole_file(const LockTarget& target) {
  return *target.lock_count != 0 || (target.head->state_flags & kStateLocked) != 0;
}

int32_t lock_whole_file(const LockTarget& target, bool shared) {
  if (holds_whole_file(target)) {
    // Nested: the mode of the held lock stays as it is.
    ++*target.lock_count;
    return 0;
  }
  if (int32_t status = change_whole(target, kLockNone, mode_of(shared))) return status;
  set_lock_flags(target.head, shared);
  *target.lock_count = 1;
  if (int32_t status = target.reread_header(target.head)) {
    // The lock's status wins; the release is attempted whatever it gives.
    (void)change_whole(target, mode_of(shared), kLockNone);
    clear_lock_flags(target.head);
    *target.lock_count = 0;
    return status;
  }
  return 0;
}

int32_t relock_whole_file(const LockTarget& target, bool shared) {
  if (!holds_whole_file(target)) return TX_NOT_LOCKED;
  if (shared && !held_shared(target)) {
    if (int32_t status = target.flush_header(target.head)) return status;
  }
  if (int32_t status = change_whole(target, mode_of(held_shared(target)), mode_of(shared))) {
    return status;
  }
  set_lock_flags(target.head, shared);
  return 0;
}

int32_t unlock_whole_file(const LockTarget& target) {
  const uint32_t count_before = *target.lock_count;
  const bool held = holds_whole_file(target);
  if (*target.lock_count != 0) --*target.lock_count;
  if (*target.lock_count != 0) return 0;  // still held for the outer users
  if (!held_shared(target)) {
    if (int32_t status = target.flush_header(target.head)) return status;
  }
  if (!held) return TX_NOT_LOCKED;
  if (int32_t status = change_whole(target, mode_of(held_shared(target)), kLockNone)) {
    *target.lock_count = count_before;
    return status;
  }
  clear_lock_flags(target.head);
  return 0;
}

int32_t whole_file_request(const LockTarget& target, LockRequest request, bool shared) {
  switch (request) {
    case LockRequest::kLock:
      return lock_whole_file(target, shared);
    case LockRequest::kRelock:
      return relock_whole_file(target, shared);
    case LockRequest::kUnlock:
      return unlock_whole_file(target);
  }
  return 0;
}

}  // namespace tarvex
