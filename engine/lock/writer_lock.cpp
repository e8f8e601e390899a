// The writer byte (see writer_lock.h).
#include "lock/writer_lock.h"

#include "platform/services.h"

namespace tarvex {

int32_t take_writer_byte(int32_t handle) { return os::lock(handle, 0, kWriterByte, 1); }

bool is_lock_conflict(int32_t status) {
  constexpr int32_t kAgain = 11;   // EAGAIN on Linux
  constexpr int32_t kDenied = 13;  // EACCES, the other answer POSIX allows
  return status == kAgain || status == kDenied;
}

void release_writer_byte(int32_t handle) {
  (void)os::lock(handle, TX_LOCK_UNLOCK, kWriterByte, 1);
}

}  // namespace tarvex
