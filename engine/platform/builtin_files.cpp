// Built-in file routines over POSIX: open, create, read, write, seek, commit,
// close, delete, rename, make directory and byte-range locks. Every failing
// call reports its errno unchanged, read straight after the call.
//
// How a process knows a file that other processes write too:
//   - The kernel's file is the only authority on a file's length and bytes.
//     These routines keep no copy of either between calls: every transfer is
//     a pread/pwrite or read/write, and a seek from the end asks the kernel.
//     A small positioned write of a read-write descriptor waits in the file's
//     write-ahead area first (write_ahead.h), which is written to the file
//     before anything that could see the file without it: an unlock, commit,
//     seek, sequential transfer, overlapping read, another descriptor's
//     transfer, close, and the replay after its writer's death.
//   - Nothing is written past a file's content ahead of need, and no length
//     is set except by the zero-byte write of a format that owns the file
//     (its header write, under the exclusive lock whenever the file is
//     shared): no routine here ever cuts bytes another process wrote.
//   - What the formats keep in memory (header images, the record count, the
//     memo file's next block, index nodes) is trusted only between lock
//     calls: the lock manager re-reads each header when the first lock of a
//     file is granted and writes it before the last exclusive lock goes.
//   - A descriptor opened with TX_MODE_MAPPED_WRITES copies small positioned
//     transfers through a mapping of its own, under the same rules: the
//     length is the kernel's, asked at each transfer (mapped_files.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/builtins.h"
#include "platform/mapped_files.h"
#include "platform/write_ahead.h"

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
std::atomic<uint64_t> g_owed_position[kTrackedHandles];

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
  mapped::detach(handle);
  const int32_t flushed = write_ahead::detach(handle);
  // Linux releases the descriptor even when close reports EINTR; retrying
  // could close a descriptor another thread has just been given.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  return flushed;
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

int32_t delete_file(const char* name) {
  struct stat info {};
  const bool last_name = ::lstat(name, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
  if (::unlink(name) != 0) return errno;
  if (last_name) write_ahead::forget_file(uint64_t(info.st_dev), uint64_t(info.st_ino));
  return 0;
}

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
  mapped::detach(fd);  // a number the engine never saw closed
  // Write-only descriptors cannot be mapped; they keep pwrite.
  if ((mode & TX_MODE_MAPPED_WRITES) && (mode & kAccessMask) != 1) {
    mapped::attach(fd, (mode & kAccessMask) != 0);
  } else if (int32_t status = write_ahead::attach(fd, (mode & kAccessMask) == 2)) {
    (void)write_ahead::detach(fd);
    ::close(fd);
    return status;
  }
  *handle = fd;
  return 0;
}

int32_t read(int32_t handle, uint32_t* count, void* buffer) {
  if (int32_t status = settle_position(handle)) return status;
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

// fsync writes the pages dirtied through a mapping as it writes the others.
// Copies into a mapping do not move the modification time (backups and file
// watchers go by it): a commit through a mapped descriptor moves it.
int32_t commit(int32_t handle) {
  if (mapped::writes_mapped(handle) && ::futimens(handle, nullptr) != 0) return errno;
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
  if (*count != 0) return write_here(handle, count, buffer);
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return errno;
  while (::ftruncate(handle, position) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int32_t read_at(int32_t handle, uint32_t offset, uint32_t* count, void* buffer, bool may_map) {
  if (int32_t status = write_ahead::settle_range(handle, offset, *count)) return status;
  if (!tracked(handle)) {
    uint32_t position = offset;
    if (int32_t status = seek(handle, 0, &position)) return status;
    return read(handle, count, buffer);
  }
  if (may_map && mapped::read(handle, offset, *count, buffer)) {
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

int32_t write_at(int32_t handle, uint32_t offset, uint32_t* count, const void* buffer, bool may_map,
                 bool* counted) {
  if (!tracked(handle) || *count == 0) {
    if (int32_t status = write_ahead::settle(handle)) return status;
    uint32_t position = offset;
    if (int32_t status = seek(handle, 0, &position)) return status;
    return write(handle, count, buffer);
  }
  if (may_map && mapped::write(handle, offset, *count, buffer)) {
    owe_position(handle, uint64_t(offset) + *count);
    return 0;
  }
  int32_t status = 0;
  if (may_map && write_ahead::write(handle, offset, *count, buffer, &status, counted)) {
    owe_position(handle, uint64_t(offset) + *count);
    return 0;
  }
  if (status != 0) return status;
  const uint32_t done =
      pwrite_all(handle, static_cast<const uint8_t*>(buffer), *count, offset, &status);
  owe_position(handle, uint64_t(offset) + done);
  if (status != 0) return status;
  if (done == 0) return TX_DISK_FULL;
  *count = done;
  return 0;
}

namespace {

// A byte range for the open-file-description lock calls.
struct flock byte_range(short type, uint32_t offset, uint32_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required for open-file-description locks
  return range;
}

}  // namespace

int32_t lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length, intptr_t) {
  if (length == 0) return EINVAL;
  short type = F_WRLCK;
  if (mode & TX_LOCK_UNLOCK) {
    type = F_UNLCK;
  } else if (mode & TX_LOCK_SHARED) {
    type = F_RDLCK;
  }
  struct flock range = byte_range(type, offset, length);
  while (::fcntl(handle, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int32_t lock_engine_byte(int32_t handle, uint32_t byte, uint32_t mode, bool wait) {
  short type = F_WRLCK;
  if (mode & TX_LOCK_UNLOCK) {
    type = F_UNLCK;
  } else if (mode & TX_LOCK_SHARED) {
    type = F_RDLCK;
  }
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = (off_t{1} << 32) + off_t{byte};
  range.l_len = 1;
  while (::fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Asked with F_OFD_GETLK, so that a read-only descriptor can ask about an
// exclusive lock too. Only locks of other open file descriptions are
// reported, this process's other handles included.
int32_t lock_held(int32_t handle, uint32_t offset, uint32_t length, bool* held) {
  if (length == 0) return EINVAL;
  struct flock range = byte_range(F_WRLCK, offset, length);
  while (::fcntl(handle, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  *held = range.l_type != F_UNLCK;
  return 0;
}

}  // namespace tarvex::builtin
