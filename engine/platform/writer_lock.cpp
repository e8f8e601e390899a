// The writer byte (see writer_lock.h).
#include "platform/writer_lock.h"

#include <cerrno>

#include "platform/services.h"

namespace tarvex {

WriterState writer_state(int32_t handle) {
  bool held = false;
  bool answered = false;
  if (os::lock_held(handle, kWriterByte, 1, &held, &answered) != 0) return WriterState::kUnknown;
  if (answered) return held ? WriterState::kAlive : WriterState::kGone;
  // A host's lock routine: only taking the byte tells.
  const int32_t status = take_writer_byte(handle);
  // Success means this handle took the byte itself, so no other handle held it; it is given back
  // at once so that nothing stays locked afterwards.
  if (status == 0) {
    release_writer_byte(handle);
    return WriterState::kGone;
  }
  // A conflict means another handle holds the byte; any other failure leaves the writer's fate
  // open.
  return is_lock_conflict(status) ? WriterState::kAlive : WriterState::kUnknown;
}

int32_t take_writer_byte(int32_t handle) { return os::lock(handle, 0, kWriterByte, 1); }

bool is_lock_conflict(int32_t status) {
  // EACCES is the other answer POSIX allows for a lock held elsewhere.
  return status == EAGAIN || status == EACCES;
}

void release_writer_byte(int32_t handle) { (void)os::lock(handle, TX_LOCK_UNLOCK, kWriterByte, 1); }

// The byte is asked for without waiting, so a second repairer gets a conflict status instead of
// blocking.
int32_t take_repair_byte(int32_t handle) {
  bool used = false;
  return os::lock_engine_byte(handle, kRepairByte, 0, false, &used);
}

void release_repair_byte(int32_t handle) {
  bool used = false;
  (void)os::lock_engine_byte(handle, kRepairByte, TX_LOCK_UNLOCK, false, &used);
}

bool await_repair(int32_t handle) {
  bool used = false;
  // The shared lock waits until any exclusive repairer lets go; a failed wait reports false, like
  // an unused byte, so the header is not read again.
  if (os::lock_engine_byte(handle, kRepairByte, TX_LOCK_SHARED, true, &used) != 0) return false;
  // The shared hold is only a wait, so it is dropped at once.
  if (used) (void)os::lock_engine_byte(handle, kRepairByte, TX_LOCK_UNLOCK, false, &used);
  return used;
}

}  // namespace tarvex
