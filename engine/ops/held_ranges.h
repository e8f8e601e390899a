// Lock modes of byte ranges held by one data file handle, and the one
// routine that changes them.
//
// Open-file-description locks of one handle merge: a whole-file lock taken
// over a locked record range takes that range into its own mode, and its
// release frees the range with it. So the lock manager keeps the record ranges
// a handle holds (DataControlBlock::ranges) and treats every change, of the
// whole-file lock or of a range, as a change of what each byte must be
// locked as: the strongest mode of the whole-file lock and of every held
// range that covers it. Only the bytes whose mode changes are handed to the
// lock service, each stretch of equal change in one call, so that no byte
// another holder keeps is ever freed or weakened, even for an instant.
#pragma once

#include <cstdint>

#include "data/data_file.h"

namespace tarvex {

constexpr uint8_t kLockNone = 0;
constexpr uint8_t kLockShared = 1;
constexpr uint8_t kLockExclusive = 2;

// The lock service's mode bits for a change of a range from one mode to
// another (the relock bit when it was held before).
uint32_t lock_service_mode(uint8_t from, uint8_t to);

// One state of a handle's locks: the whole-file lock's mode, the held ranges
// with entry `left_out` left out (-1: none) and `added` added (null: none).
struct LockState {
  uint8_t whole = kLockNone;
  int left_out = -1;
  const HeldRange* added = nullptr;
};

// Moves the bytes of [offset, offset + length) of the handle's file from
// what `from` gives them to what `to` gives them. All or nothing: when the
// lock service refuses a stretch, the stretches changed so far are put back
// (as far as the service lets them) and its status is returned.
[[nodiscard]] int32_t change_locks(int32_t handle, const HeldRanges& ranges, const LockState& from,
                                   const LockState& to, uint32_t offset, uint64_t length);

}  // namespace tarvex
