// The built-in lock query: whether a lock would be refused, asked without
// taking it (fcntl F_OFD_GETLK), so that a read-only descriptor can ask about
// an exclusive lock too.
#include <errno.h>
#include <fcntl.h>

#include "platform/builtins.h"

namespace tarvex::builtin {

int32_t lock_held(int32_t handle, uint32_t offset, uint32_t length, bool* held) {
  if (length == 0) return EINVAL;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required for open-file-description locks
  while (::fcntl(handle, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  // Only locks of other open file descriptions are reported, this process's
  // other handles included.
  *held = range.l_type != F_UNLCK;
  return 0;
}

}  // namespace tarvex::builtin
