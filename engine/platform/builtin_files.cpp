// Built-in file routines over POSIX: open, create, read, write, seek, commit,
// close, delete, rename, make directory and byte-range locks. Every failing
// call reports its errno unchanged, read straight after the call.
//
// A positioned transfer (read_at, write_at) under 16 KiB through a descriptor
// of a regular file is a copy to or from a shared mapping of it
// (mapped_files.h); larger ones, sequential ones and those of descriptors
// without a mapping go through pread/pwrite, read/write.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/builtins.h"
#include "platform/mapped_files.h"

namespace tarvex::builtin {
namespace {

constexpr int kFirstUsableHandle = 3;
constexpr uint32_t kAccessMask = 0x3;
constexpr uint32_t kHintSequential = 0x100;
constexpr uint32_t kHintRandom = 0x200;

// Positioned transfers (read_at, write_at) use pread/pwrite, which leave the
// descriptor's position alone, where the seek and transfer they stand for
// left it after the bytes moved. That position is owed here (stored plus one;
// 0: nothing owed) and set by the next built-in call that depends on it, so
// every caller still sees the position the two calls would have left.
// Descriptors beyond the table take the seek and the transfer instead.
constexpr int kTrackedHandles = 4096;
std::atomic<uint64_t> g_owed_position[kTrackedHandles];

bool tracked(int32_t handle) { return handle >= 0 && handle < kTrackedHandles; }

void owe_position(int32_t handle, uint64_t position) {
  g_owed_position[handle].store(position + 1, std::memory_order_relaxed);
}

void forget_position(int32_t handle) {
  if (tracked(handle)) g_owed_position[handle].store(0, std::memory_order_relaxed);
}

// Moves the descriptor to the position a positioned transfer owes it, if any.
[[nodiscard]] int32_t settle_position(int32_t handle) {
  if (!tracked(handle)) return 0;
  const uint64_t owed = g_owed_position[handle].exchange(0, std::memory_order_relaxed);
  if (owed == 0) return 0;
  return ::lseek(handle, static_cast<off_t>(owed - 1), SEEK_SET) < 0 ? errno : 0;
}

int access_flags(uint32_t mode) {
  switch (mode & kAccessMask) {
    case 0:
      return O_RDONLY;
    case 1:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

}  // namespace

int32_t close_file(int32_t handle) {
  if (handle < kFirstUsableHandle) return TX_RESERVED_HANDLE;
  forget_position(handle);
  // The reservation is cut while the descriptor is still open; a failure to
  // cut it leaves zeros past the end and is reported after the close.
  const int32_t finished = mapped::detach(handle);
  // Linux releases the descriptor even when close reports EINTR; retrying
  // could close a descriptor another thread has just been given.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  return finished;
}

int32_t make_dir(const char* name) { return ::mkdir(name, 0777) == 0 ? 0 : errno; }

int32_t create_file_with_mode(const char* name, uint32_t permissions) {
  // O_EXCL: never opens an existing file nor follows a planted link.
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (fd < 0) return errno == EEXIST ? TX_FILE_EXISTS : errno;
  ::close(fd);
  return 0;
}

int32_t create_file(const char* name) { return create_file_with_mode(name, 0666); }

int32_t delete_file(const char* name) { return ::unlink(name) == 0 ? 0 : errno; }

int32_t rename_file(const char* old_name, const char* new_name) {
  return ::rename(old_name, new_name) == 0 ? 0 : errno;
}

namespace {

// Only regular files hold tables, memos and indexes. The open does not wait
// (a FIFO would block it until a writer came) and anything else is refused at
// once: a directory with EISDIR, a FIFO, socket or device with EINVAL.
[[nodiscard]] int32_t refuse_unless_regular(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

int32_t open_file(const char* name, uint32_t mode, int32_t* handle) {
  int fd = ::open(name, access_flags(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  if (int32_t status = refuse_unless_regular(fd)) {
    ::close(fd);
    return status;
  }
  if (fd < kFirstUsableHandle) {
    // 0 marks a free registry slot; 1 and 2 belong to the console. Hand
    // nothing out and keep no descriptor behind.
    ::close(fd);
    return TX_RESERVED_HANDLE;
  }
  forget_position(fd);  // a descriptor number closed elsewhere may come back
  if (mode & kHintSequential) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (mode & kHintRandom) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  // Write-only descriptors cannot be mapped; they keep pwrite.
  if ((mode & kAccessMask) != 1) mapped::attach(fd, (mode & kAccessMask) != 0);
  *handle = fd;
  return 0;
}

int32_t read(int32_t handle, uint32_t* count, void* buffer) {
  if (int32_t status = settle_position(handle)) return status;
  if (mapped::attached(handle)) {
    // The file may hold space reserved past its end: read no further.
    const off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0) return errno;
    const uint64_t size = mapped::size(handle);
    const uint64_t left = uint64_t(here) < size ? size - uint64_t(here) : 0;
    if (*count > left) *count = static_cast<uint32_t>(left);
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < *count) {
    ssize_t got = ::read(handle, bytes + done, *count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return errno;
      break;
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint32_t>(got);
  }
  *count = done;
  return 0;
}

int32_t seek(int32_t handle, uint32_t method, uint32_t* offset) {
  off_t target;
  int whence;
  switch (method) {
    case 0:
      whence = SEEK_SET;
      target = static_cast<off_t>(*offset);
      break;
    case 1:
      whence = SEEK_CUR;
      target = static_cast<off_t>(static_cast<int32_t>(*offset));
      break;
    case 2:
      whence = SEEK_END;
      target = static_cast<off_t>(static_cast<int32_t>(*offset));
      break;
    default:
      return EINVAL;
  }
  if (method == 2 && mapped::attached(handle)) {
    // The end is the view's: the disk may hold space reserved past it.
    whence = SEEK_SET;
    target += static_cast<off_t>(mapped::size(handle));
    if (target < 0) return EINVAL;
  }
  if (method == 1) {
    if (int32_t status = settle_position(handle)) return status;
  } else {
    forget_position(handle);  // the new position does not depend on the old
  }
  off_t position = ::lseek(handle, target, whence);
  if (position < 0) return errno;
  if (position > static_cast<off_t>(UINT32_MAX)) return EOVERFLOW;
  *offset = static_cast<uint32_t>(position);
  return 0;
}

// The file on disk ends where its content ends before it is synced. fsync
// writes the pages dirtied through the mapping as it writes the others.
int32_t commit(int32_t handle) {
  if (int32_t status = mapped::finish(handle)) return status;
  return ::fsync(handle) == 0 ? 0 : errno;
}

namespace {

// Writes at the descriptor's position through EINTR and partial writes.
int32_t write_here(int32_t handle, uint32_t* count, const void* buffer) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < *count) {
    ssize_t put = ::write(handle, bytes + done, *count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return errno;
      break;
    }
    if (put == 0) break;
    done += static_cast<uint32_t>(put);
  }
  if (done == 0) return TX_DISK_FULL;
  *count = done;
  return 0;
}

}  // namespace

int32_t write(int32_t handle, uint32_t* count, const void* buffer) {
  if (int32_t status = settle_position(handle)) return status;
  if (*count != 0 && !mapped::attached(handle)) return write_here(handle, count, buffer);
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return errno;
  if (*count == 0) return mapped::set_size(handle, uint64_t(position));
  // The write lands in the page cache the view maps; the view learns how far
  // the file now reaches.
  const int32_t status = write_here(handle, count, buffer);
  if (status == 0) mapped::note_written(handle, uint64_t(position) + *count);
  return status;
}

int32_t read_at(int32_t handle, uint32_t offset, uint32_t* count, void* buffer) {
  if (!tracked(handle)) {
    uint32_t position = offset;
    if (int32_t status = seek(handle, 0, &position)) return status;
    return read(handle, count, buffer);
  }
  if (mapped::read(handle, offset, count, buffer)) {
    owe_position(handle, uint64_t(offset) + *count);
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  int32_t status = 0;
  while (done < *count) {
    ssize_t got = ::pread(handle, bytes + done, *count - done, off_t(offset) + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done == 0) status = errno;
      break;
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint32_t>(got);
  }
  owe_position(handle, uint64_t(offset) + done);
  if (status != 0) return status;
  *count = done;
  return 0;
}

namespace {

// pwrite through EINTR and partial writes; the count written. An error
// before any byte leaves its errno in *status.
uint32_t pwrite_all(int32_t handle, const uint8_t* bytes, uint32_t count, uint64_t offset,
                    int32_t* status) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(handle, bytes + done, count - done, off_t(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (done == 0) *status = errno;
      break;
    }
    if (put == 0) break;
    done += static_cast<uint32_t>(put);
  }
  return done;
}

}  // namespace

int32_t write_at(int32_t handle, uint32_t offset, uint32_t* count, const void* buffer) {
  if (!tracked(handle) || *count == 0) {
    uint32_t position = offset;
    if (int32_t status = seek(handle, 0, &position)) return status;
    return write(handle, count, buffer);
  }
  int32_t mapped_status = 0;
  if (mapped::write(handle, offset, *count, buffer, &mapped_status)) {
    owe_position(handle, uint64_t(offset) + *count);
    return mapped_status;
  }
  // An append may land in reserved zeros: as the copies do, its first byte
  // goes last, so a write cut short by the process's death never looks whole
  // to a recovery (a record's flag stays as it was).
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t status = 0;
  uint32_t done = 0;
  if (*count > 1 && mapped::appends(handle, uint64_t(offset) + *count)) {
    const uint32_t rest = *count - 1;
    if (pwrite_all(handle, bytes + 1, rest, uint64_t(offset) + 1, &status) == rest &&
        pwrite_all(handle, bytes, 1, offset, &status) == 1) {
      done = *count;
    }
  } else {
    done = pwrite_all(handle, bytes, *count, offset, &status);
  }
  owe_position(handle, uint64_t(offset) + done);
  if (done != 0) mapped::note_written(handle, uint64_t(offset) + done);
  if (status != 0) return status;
  if (done == 0) return TX_DISK_FULL;
  *count = done;
  return 0;
}

int32_t lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length, intptr_t) {
  if (length == 0) return EINVAL;
  struct flock range {};
  if (mode & TX_LOCK_UNLOCK) {
    range.l_type = F_UNLCK;
  } else {
    range.l_type = (mode & TX_LOCK_SHARED) ? F_RDLCK : F_WRLCK;
  }
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required for open-file-description locks
  // Before a lock changes hands the file ends where its content ends (the
  // reservation is cut); once one is granted, the length another process
  // left is taken from the disk.
  if (int32_t status = mapped::finish(handle)) return status;
  while (::fcntl(handle, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  if (range.l_type != F_UNLCK) mapped::refresh(handle);
  return 0;
}

}  // namespace tarvex::builtin
