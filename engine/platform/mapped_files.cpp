// Mapped transfers for descriptors opened with TX_MODE_MAPPED_WRITES (see
// mapped_files.h). One window per descriptor, in a table indexed by the
// descriptor; one mutex covers the table, the windows and every copy, so a
// window is never replaced or let go under a copy of another thread.
#include "platform/mapped_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/builtins.h"
#include "platform/fault_guard.h"

namespace tarvex::builtin::mapped {
namespace {

// Every offset a 32-bit file call can name lies below this.
constexpr uint64_t kWindowLimit = uint64_t{1} << 32;
// Room past the file's length for it to grow into before a new window is
// made: a quarter of the file, within these bounds.
constexpr uint64_t kMarginMin = uint64_t{1} << 20;
constexpr uint64_t kMarginMax = uint64_t{64} << 20;
// A transfer this large costs less as one pread or pwrite than as a copy
// whose pages are first faulted into this process's page tables.
constexpr uint32_t kLargeTransfer = 16384;

struct View {
  dev_t device = 0;
  ino_t inode = 0;
  bool writable = false;
  uint8_t* region = nullptr;  // guard page, window, guard page
  size_t region_length = 0;
  uint8_t* window = nullptr;
  uint64_t window_length = 0;
};

std::mutex g_mutex;
View* g_views[kTrackedHandles];
// Views in the table: without any, a transfer need not take the mutex.
std::atomic<int> g_view_count{0};

uint64_t page_size() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

void unmap(View* view) {
  if (view->region != nullptr) ::munmap(view->region, view->region_length);
  view->region = nullptr;
  view->window = nullptr;
  view->window_length = 0;
}

// Maps a window over the first `length` bytes of the file plus the margin,
// between two guard pages, replacing the view's window. The mapping is made
// through an open file description of its own: a mapping holds the
// description it was made from, and the byte-range locks of a description
// last until its last holder lets go, so a mapping made through the caller's
// descriptor would keep its locks alive after a close the engine never saw.
bool map_window(View* view, int fd, uint64_t length) {
  const uint64_t page = page_size();
  const uint64_t margin = std::clamp(length / 4, kMarginMin, kMarginMax);
  const uint64_t wanted = (length + margin + page - 1) / page * page;
  const uint64_t window_length = std::min(wanted, kWindowLimit);
  const size_t region_length = static_cast<size_t>(window_length + 2 * page);
  void* region =
      ::mmap(nullptr, region_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return false;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int own = ::open(name, (view->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  struct stat mine {};
  void* window = MAP_FAILED;
  // The name could in principle lead elsewhere by now: map only the same file.
  if (own >= 0 && ::fstat(own, &mine) == 0 && mine.st_dev == view->device &&
      mine.st_ino == view->inode) {
    const int protection = view->writable ? PROT_READ | PROT_WRITE : PROT_READ;
    window = ::mmap(static_cast<uint8_t*>(region) + page, window_length, protection,
                    MAP_SHARED | MAP_FIXED, own, 0);
  }
  if (own >= 0) ::close(own);
  if (window == MAP_FAILED || ::madvise(region, region_length, MADV_DONTFORK) != 0) {
    ::munmap(region, region_length);
    return false;
  }
  unmap(view);
  view->region = static_cast<uint8_t*>(region);
  view->region_length = region_length;
  view->window = static_cast<uint8_t*>(window);
  view->window_length = window_length;
  return true;
}

void drop(int fd) {
  if (View* view = g_views[fd]) {
    unmap(view);
    delete view;
    g_views[fd] = nullptr;
    g_view_count.fetch_sub(1, std::memory_order_relaxed);
  }
}

// The descriptor's view, if it still names the file the view maps (a host's
// own close and open may have given the number to another file); `info`
// receives the file's state now. Under g_mutex.
View* current_view(int fd, struct stat* info) {
  if (!tracked(fd) || g_views[fd] == nullptr) return nullptr;
  View* view = g_views[fd];
  if (::fstat(fd, info) != 0) return nullptr;
  if (info->st_dev != view->device || info->st_ino != view->inode) {
    drop(fd);
    return nullptr;
  }
  return view;
}

// Makes sure the window reaches `end`, which lies within the file. Under g_mutex.
bool covers(View* view, int fd, uint64_t end, uint64_t file_length) {
  return end <= view->window_length || map_window(view, fd, file_length);
}

// A forked child has none of the windows (MADV_DONTFORK): it forgets them,
// and its descriptors, shared with the parent, transfer through pread/pwrite.
void lock_for_fork() { g_mutex.lock(); }
void unlock_after_fork() { g_mutex.unlock(); }
void forget_in_child() {
  for (View*& view : g_views) {
    delete view;
    view = nullptr;
  }
  g_view_count.store(0, std::memory_order_relaxed);
  g_mutex.unlock();
}

bool watch_forks() {
  static const bool watched =
      ::pthread_atfork(lock_for_fork, unlock_after_fork, forget_in_child) == 0;
  return watched;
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
  if (length >= kWindowLimit || !watch_forks() || !install_fault_guard()) return;
  auto* view = new (std::nothrow) View;
  if (view == nullptr) return;
  view->device = info.st_dev;
  view->inode = info.st_ino;
  view->writable = writable;
  std::lock_guard<std::mutex> hold(g_mutex);
  if (g_views[fd] == nullptr && map_window(view, fd, length)) {
    g_views[fd] = view;
    g_view_count.fetch_add(1, std::memory_order_relaxed);
  } else {
    delete view;
  }
}

void detach(int fd) {
  if (!tracked(fd)) return;
  std::lock_guard<std::mutex> hold(g_mutex);
  drop(fd);
}

bool read(int fd, uint64_t offset, uint32_t count, void* buffer) {
  if (count == 0 || count >= kLargeTransfer) return false;
  if (g_view_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  struct stat info {};
  View* view = current_view(fd, &info);
  const uint64_t end = offset + count;
  if (view == nullptr || end > uint64_t(info.st_size) ||
      !covers(view, fd, end, uint64_t(info.st_size)) ||
      !guarded_copy(buffer, view->window + offset, count)) {
    return false;
  }
  // Another process may have cut the file during the copy, which then read
  // the zeros the kernel puts past the end: only bytes still in the file count.
  return ::fstat(fd, &info) == 0 && end <= uint64_t(info.st_size);
}

bool write(int fd, uint64_t offset, uint32_t count, const void* buffer) {
  // A header write (offset 0) goes to pwrite: it moves the modification
  // time, which copies into a page already dirty do not.
  if (count == 0 || count >= kLargeTransfer || offset == 0) return false;
  if (g_view_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  struct stat info {};
  View* view = current_view(fd, &info);
  const uint64_t end = offset + count;
  // Past the end the page would keep the bytes out of the file: pwrite
  // extends it instead. A cut made after this check is one made after the
  // write, which loses the bytes with pwrite too.
  return view != nullptr && view->writable && end <= uint64_t(info.st_size) &&
         covers(view, fd, end, uint64_t(info.st_size)) &&
         guarded_copy(view->window + offset, buffer, count);
}

bool writes_mapped(int fd) {
  if (!tracked(fd) || g_view_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  return g_views[fd] != nullptr && g_views[fd]->writable;
}

}  // namespace tarvex::builtin::mapped
