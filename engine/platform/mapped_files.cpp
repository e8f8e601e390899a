// Shared file mappings behind the built-in file routines (see mapped_files.h).
//
// Each view maps a window of 4 GiB, every offset a 32-bit file call can
// name, once, when its first descriptor opens: the window never moves, so no
// copy can meet a mapping that was replaced under it. Pages past the file's
// end are never touched on purpose; the guard (fault_guard.h) catches the
// ones another process cut away.
#include "platform/mapped_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "platform/builtins.h"
#include "platform/fault_guard.h"

namespace tarvex::builtin::mapped {
namespace {

constexpr uint64_t kWindow = uint64_t{1} << 32;
// Space reserved ahead of an append: a quarter of the file, within these.
constexpr uint64_t kReserveMin = uint64_t{1} << 18;
constexpr uint64_t kReserveMax = uint64_t{64} << 20;
constexpr uint64_t kReserveUnit = uint64_t{1} << 16;
constexpr int kTrackedHandles = 4096;
// A transfer this large costs less as one pread or pwrite than as a copy
// through the mapping: the pages of a rebuild's record scan, node blocks and
// work file would each be faulted into this process's page tables first.
constexpr uint32_t kLargeTransfer = 16384;

struct View {
  dev_t device = 0;
  ino_t inode = 0;
  uint8_t* base = nullptr;
  bool writable = false;
  int descriptors = 0;
  std::vector<int> writers;        // attached descriptors open for writing
  std::mutex mutex;                // serialises writes and every change of the two sizes
  std::atomic<uint64_t> size{0};   // the file's end as this process sees it
  uint64_t extent = 0;             // the file's length on disk: size plus the reservation
};

struct Share {
  std::atomic<View*> view{nullptr};
  std::atomic<bool> writable{false};
};

std::mutex g_views_mutex;  // the list of views: attach and detach
std::vector<View*> g_views;
Share g_shares[kTrackedHandles];

bool tracked(int fd) { return fd >= 0 && fd < kTrackedHandles; }

View* view_of(int fd) {
  return tracked(fd) ? g_shares[fd].view.load(std::memory_order_acquire) : nullptr;
}

View* writable_view_of(int fd) {
  View* view = view_of(fd);
  if (view == nullptr || !view->writable) return nullptr;
  return g_shares[fd].writable.load(std::memory_order_relaxed) ? view : nullptr;
}

int32_t set_length(int fd, uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Gives the file `length` bytes on disk, with blocks behind every one of them
// so a later copy never meets a full disk. A file system without fallocate
// gets a plain length (a full disk then faults the copy, and the guard sends
// the write to pwrite, which reports it).
int32_t allocate_to(int fd, uint64_t from, uint64_t length) {
  if (::fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(length - from)) == 0) {
    return 0;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS) return set_length(fd, length);
  return errno;
}

// The most a file may grow to without SIGXFSZ (the file size limit).
uint64_t size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kWindow;
  return std::min<uint64_t>(limit.rlim_cur, kWindow);
}

// Takes `disk`, the file's length on disk, where another descriptor or
// process changed it: what was added is content to keep, what was cut is
// gone. Under view->mutex.
void adopt_length(View* view, uint64_t disk) {
  if (disk == view->extent) return;
  const uint64_t size = view->size.load(std::memory_order_relaxed);
  view->size.store(disk < view->extent ? std::min(size, disk) : disk, std::memory_order_release);
  view->extent = disk;
}

// adopt_length with the length the disk reports now.
int32_t sync_with_disk(View* view, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  adopt_length(view, static_cast<uint64_t>(info.st_size));
  return 0;
}

// Makes the extent reach `end`, reserving ahead of it. Under view->mutex.
int32_t reserve(View* view, int fd, uint64_t end) {
  if (int32_t status = sync_with_disk(view, fd)) return status;
  if (end <= view->extent) return 0;
  const uint64_t step = std::clamp(view->extent / 4, kReserveMin, kReserveMax);
  const uint64_t limit = size_limit();
  const uint64_t ahead = std::min((end + step + kReserveUnit - 1) / kReserveUnit * kReserveUnit,
                                  limit);
  if (ahead > end && allocate_to(fd, view->extent, ahead) == 0) {
    view->extent = ahead;
    return 0;
  }
  if (int32_t status = allocate_to(fd, view->extent, end)) return status;
  view->extent = end;
  return 0;
}

// Cuts the reservation. Under view->mutex.
int32_t cut_reservation(View* view, int fd) {
  const uint64_t size = view->size.load(std::memory_order_relaxed);
  if (view->extent <= size) return 0;
  if (int32_t status = set_length(fd, size)) return status;
  view->extent = size;
  return 0;
}

// A descriptor open for writing on the view's file, for changes of its
// length: the one given when it writes, else any other. Under view->mutex.
int writer_for(View* view, int fd) {
  if (g_shares[fd].writable.load(std::memory_order_relaxed)) return fd;
  return view->writers.empty() ? -1 : view->writers.front();
}

// Maps the window through an open file description of its own: a mapping
// holds the description it was made from, and the byte-range locks of a
// description last until its last holder lets go, so a mapping made through
// the caller's descriptor would keep that descriptor's locks after its close.
// `file` is the caller's descriptor's stat.
void* map_window(int fd, const struct stat& file, bool writable) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int own = ::open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (own < 0) return MAP_FAILED;
  struct stat mine {};
  void* base = MAP_FAILED;
  // The name could in principle lead elsewhere by now: map only the same file.
  if (::fstat(own, &mine) == 0 && mine.st_dev == file.st_dev && mine.st_ino == file.st_ino) {
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    base = ::mmap(nullptr, kWindow, protection, MAP_SHARED, own, 0);
  }
  ::close(own);
  return base;
}

View* find_view(dev_t device, ino_t inode) {
  for (View* view : g_views) {
    if (view->device == device && view->inode == inode) return view;
  }
  return nullptr;
}

}  // namespace

void attach(int fd, bool writable) {
  if (!tracked(fd)) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  // A network file system's client keeps the pages another client changed
  // until it revalidates them, and a mapping's pages escape the revalidation
  // that locks and reads get: such files keep pread/pwrite.
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0 ||
      remote_file_system(static_cast<uint64_t>(static_cast<unsigned long>(system.f_type)))) {
    return;
  }
  const uint64_t length = static_cast<uint64_t>(info.st_size);
  if (length > kWindow) return;
  std::lock_guard<std::mutex> hold(g_views_mutex);
  View* view = find_view(info.st_dev, info.st_ino);
  if (view == nullptr) {
    void* base = map_window(fd, info, writable);
    if (base == MAP_FAILED) return;
    view = new (std::nothrow) View;
    if (view == nullptr) {
      ::munmap(base, kWindow);
      return;
    }
    view->device = info.st_dev;
    view->inode = info.st_ino;
    view->base = static_cast<uint8_t*>(base);
    view->writable = writable;
    view->size.store(length, std::memory_order_relaxed);
    view->extent = length;
    g_views.push_back(view);
  } else if (writable && !view->writable) {
    // The view was mapped read-only: this descriptor writes through pwrite,
    // which the view's readers see as they see another process's writes.
    return;
  }
  std::lock_guard<std::mutex> hold_view(view->mutex);
  adopt_length(view, length);  // the file may have changed since the view was made
  ++view->descriptors;
  if (writable) view->writers.push_back(fd);
  g_shares[fd].writable.store(writable, std::memory_order_relaxed);
  g_shares[fd].view.store(view, std::memory_order_release);
}

int32_t detach(int fd) {
  if (!tracked(fd)) return 0;
  View* view = g_shares[fd].view.exchange(nullptr, std::memory_order_acq_rel);
  if (view == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_views_mutex);
  int32_t status = 0;
  {
    std::lock_guard<std::mutex> hold_view(view->mutex);
    if (g_shares[fd].writable.exchange(false, std::memory_order_relaxed)) {
      view->writers.erase(std::find(view->writers.begin(), view->writers.end(), fd));
      if (view->writers.empty()) status = cut_reservation(view, fd);
    }
    if (--view->descriptors > 0) return status;
  }
  ::munmap(view->base, kWindow);
  g_views.erase(std::find(g_views.begin(), g_views.end(), view));
  delete view;
  return status;
}

bool attached(int fd) { return view_of(fd) != nullptr; }

bool read(int fd, uint64_t offset, uint32_t* count, void* buffer) {
  View* view = view_of(fd);
  if (view == nullptr) return false;
  uint64_t size = view->size.load(std::memory_order_acquire);
  if (offset + *count > size) {
    // Past this process's end: another may have appended since.
    std::lock_guard<std::mutex> hold(view->mutex);
    if (sync_with_disk(view, fd) != 0) return false;
    size = view->size.load(std::memory_order_relaxed);
  }
  const uint32_t available =
      offset >= size ? 0 : uint32_t(std::min<uint64_t>(*count, size - offset));
  if (available >= kLargeTransfer) {
    *count = available;  // pread reads it, never into space reserved past the end
    return false;
  }
  if (!guarded_copy(buffer, view->base + offset, available, false)) return false;
  *count = available;
  return true;
}

bool write(int fd, uint64_t offset, uint32_t count, const void* buffer, int32_t* status) {
  View* view = writable_view_of(fd);
  const uint64_t end = offset + count;
  if (view == nullptr || count == 0 || count >= kLargeTransfer || end > kWindow) return false;
  std::lock_guard<std::mutex> hold(view->mutex);
  // Every file the engine keeps has its header at offset 0, and a header
  // write is where a file is made whole: whatever the commit routine does
  // after it, the file on disk ends where its content ends from here on.
  if (offset == 0 && cut_reservation(view, fd) != 0) return false;
  if (end > view->extent && reserve(view, fd, end) != 0) {
    return false;  // pwrite meets the same disk and reports it as it always has
  }
  if (!guarded_copy(view->base + offset, buffer, count, true)) {
    (void)sync_with_disk(view, fd);
    return false;
  }
  if (end > view->size.load(std::memory_order_relaxed)) {
    view->size.store(end, std::memory_order_release);
  }
  *status = 0;
  return true;
}

uint64_t size(int fd) {
  View* view = view_of(fd);
  if (view == nullptr) return 0;
  std::lock_guard<std::mutex> hold(view->mutex);
  // Without a reservation of this process's the disk knows best: another
  // process may have grown or cut the file.
  if (view->extent == view->size.load(std::memory_order_relaxed)) (void)sync_with_disk(view, fd);
  return view->size.load(std::memory_order_relaxed);
}

bool appends(int fd, uint64_t end) {
  View* view = view_of(fd);
  return view != nullptr && end > view->size.load(std::memory_order_acquire);
}

void note_written(int fd, uint64_t end) {
  View* view = view_of(fd);
  if (view == nullptr) return;
  std::lock_guard<std::mutex> hold(view->mutex);
  if (end > view->extent) view->extent = end;
  if (end > view->size.load(std::memory_order_relaxed)) {
    view->size.store(end, std::memory_order_release);
  }
}

int32_t set_size(int fd, uint64_t size) {
  View* view = view_of(fd);
  if (view == nullptr) return set_length(fd, size);
  std::lock_guard<std::mutex> hold(view->mutex);
  if (int32_t status = set_length(fd, size)) return status;
  view->size.store(size, std::memory_order_release);
  view->extent = size;
  return 0;
}

int32_t finish(int fd) {
  View* view = view_of(fd);
  if (view == nullptr) return 0;
  std::lock_guard<std::mutex> hold(view->mutex);
  const int writer = writer_for(view, fd);
  return writer < 0 ? 0 : cut_reservation(view, writer);
}

void refresh(int fd) {
  View* view = view_of(fd);
  if (view == nullptr) return;
  std::lock_guard<std::mutex> hold(view->mutex);
  (void)sync_with_disk(view, fd);
}

}  // namespace tarvex::builtin::mapped
