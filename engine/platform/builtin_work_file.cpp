// The built-in work files: a file for the rebuild's runs that never has a
// name (O_TMPFILE), so a process killed at any moment leaves nothing behind,
// and, where the file system cannot make one, a named file unlinked as soon
// as it is open.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/builtins.h"

namespace tarvex::builtin {
namespace {

constexpr int kFirstUsableHandle = 3;
constexpr mode_t kPrivate = 0600;  // the file holds keys of the user's data

std::atomic<bool> g_refuse_unnamed{false};

// Hands out a new descriptor as open_file does: never below 3, at the start
// of the file (a number closed elsewhere may have left a position owed).
[[nodiscard]] int32_t adopt(int fd, int32_t* handle) {
  if (fd < kFirstUsableHandle) {
    ::close(fd);
    return TX_RESERVED_HANDLE;
  }
  uint32_t start = 0;
  if (int32_t status = seek(fd, 0, &start)) {
    ::close(fd);
    return status;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *handle = fd;
  return 0;
}

}  // namespace

int32_t open_unnamed_file(const char* directory, int32_t* handle) {
  if (g_refuse_unnamed.load(std::memory_order_relaxed)) return EOPNOTSUPP;
  const int fd = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, kPrivate);
  if (fd < 0) return errno;
  return adopt(fd, handle);
}

bool no_unnamed_files(int32_t status) {
  return status == EOPNOTSUPP || status == EISDIR || status == EINVAL;
}

int32_t open_and_unlink(const char* name, int32_t* handle, bool* named) {
  // O_EXCL: never opens an existing file nor follows a planted link.
  const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivate);
  if (fd < 0) return errno == EEXIST ? TX_FILE_EXISTS : errno;
  *named = ::unlink(name) != 0;
  const int32_t status = adopt(fd, handle);
  if (status != 0 && *named) *named = ::unlink(name) != 0;
  return status;
}

void refuse_unnamed_files(bool refuse) {
  g_refuse_unnamed.store(refuse, std::memory_order_relaxed);
}

}  // namespace tarvex::builtin
