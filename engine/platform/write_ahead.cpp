// The write-ahead area (see write_ahead.h). One mutex covers the tables of
// this process; the object in shared memory is shared with other processes
// through the lock bytes of the table file, never through the mutex.
#include "platform/write_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <queue>
#include <vector>

#include "platform/builtins.h"
#include "platform/entry_hash.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace tarvex::builtin::write_ahead {
namespace {

constexpr uint64_t kHeaderBytes = 4096;
constexpr uint32_t kAreas = 64;
constexpr uint64_t kAreaBytes = uint64_t{32} << 20;
constexpr uint64_t kObjectBytes = kHeaderBytes + kAreas * kAreaBytes;
// An area is filled up to kAreaStart bytes before it is flushed. One whose
// flush, when full, wrote to more than kManyRuns separate places of the file
// (the nodes of a tree changed all over) may fill twice as far next time, up
// to kAreaBytes, so that more rewrites of one node meet in the area and reach
// the file once. It keeps that size while its flushes still merge rewrites
// (fewer pieces than half its entries), even once the places it writes have
// grown together into long runs; one whose entries were mostly written once
// (appended records) goes back to kAreaStart and gives the pages beyond it
// back.
constexpr uint64_t kAreaStart = uint64_t{8} << 20;
constexpr size_t kManyRuns = 1024;
// Area pages are made present this many bytes at a time, so that a full
// /dev/shm refuses a chunk instead of faulting a copy.
constexpr uint64_t kChunk = uint64_t{64} << 10;
// A larger write goes to pwrite at once (after a flush): the copy would cost
// more than the call it saves.
constexpr uint32_t kLargestEntry = 16384;
// Every format keeps its header, and the mark that says a writer is at work,
// in the first bytes of its file. Writes there go to the file at once, after
// all that is pending: whoever reads the file finds a mark before any byte
// that it covers, even of a flush cut short, and a header as soon as the
// writer wrote it.
constexpr uint64_t kHeaderZone = 512;
constexpr uint32_t kMagic = 0x41575854;  // "TXWA"
constexpr uint32_t kVersion = 3;         // 2: entries checked with XXH3; 3: 32 MiB areas
// Lock bytes of the table file, past every offset a 32-bit call can name.
constexpr off_t kAreaLockBase = off_t{1} << 32;
constexpr off_t kUseByte = kAreaLockBase + 2 * kAreas;  // shared by every user of the object
off_t owner_byte(uint32_t area) { return kAreaLockBase + 2 * off_t(area); }
off_t replay_byte(uint32_t area) { return owner_byte(area) + 1; }

struct ObjectHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t device;
  uint64_t inode;
  uint64_t birth;
  uint8_t reserved[32];
  struct AreaHead {
    std::atomic<uint64_t> tail;
    uint64_t epoch;
  } areas[kAreas];
};
static_assert(sizeof(ObjectHeader) <= kHeaderBytes);

struct EntryHead {
  uint32_t offset;
  uint32_t length;
  uint32_t check;
  uint32_t zero;
};
constexpr uint64_t kEntryHead = sizeof(EntryHead);
uint64_t entry_bytes(uint32_t length) {
  return kEntryHead + ((uint64_t{length} + 7) & ~uint64_t{7});
}

// What this process has pending for one file, whichever descriptor holds it.
struct FileNote {
  uint64_t device = 0;
  uint64_t inode = 0;
  int users = 0;
  int pending_fd = -1;  // the one descriptor whose area holds bytes
  uint64_t writes = 0;  // through any descriptor of this process (count_write)
  uint64_t low = UINT64_MAX, high = 0;
  uint64_t pages[1024] = {};  // pending 4 KiB pages, folded into 65536 bits
};

// One entry of an area: where its bytes go, its check, and its bytes in the
// area.
struct Entry {
  uint64_t offset;
  uint32_t length;
  uint32_t check;  // as stored in the entry's head
  const uint8_t* bytes;
};

struct Descriptor {
  FileNote* file = nullptr;
  bool writable = false;
  bool direct = false;             // pwrite as before: no object could be had, or write_directly
  ObjectHeader* header = nullptr;  // while attached (holding the use byte)
  int area = -1;
  uint8_t* area_base = nullptr;
  uint64_t present = 0;  // bytes of the area made present
  // The entries this descriptor published into its area, in order, so that a
  // flush finds them without walking the area's heads one after the other
  // (each a miss once the area is larger than the processor's cache). When
  // the list could not grow, the flush walks the heads.
  std::vector<Entry> entries;
  uint64_t listed_tail = 0;  // the tail the list reaches
  bool entries_listed = true;
  uint64_t fill_limit = kAreaStart;  // bytes the area takes before a flush
  bool may_grow = true;              // false once /dev/shm refused pages past kAreaStart
};

std::mutex g_mutex;
Descriptor* g_descriptors[kTrackedHandles];
std::vector<FileNote*> g_files;
std::atomic<int> g_pending{0};  // descriptors holding bytes, to skip the mutex

// ---- lock bytes of the table file -----------------------------------------

int lock_byte(int fd, off_t byte, short type, bool wait) {
  const uint32_t mode = type == F_UNLCK ? TX_LOCK_UNLOCK : type == F_RDLCK ? TX_LOCK_SHARED : 0;
  return lock_engine_byte(fd, uint32_t(byte - kAreaLockBase), mode, wait);
}

bool byte_held(int fd, off_t byte) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  while (::fcntl(fd, F_OFD_GETLK, &range) != 0) {
    if (errno != EINTR) return true;  // cannot tell: leave it to its owner
  }
  return range.l_type != F_UNLCK;
}

// ---- the object -------------------------------------------------------------

void object_name(uint64_t device, uint64_t inode, char* name, size_t size) {
  std::snprintf(name, size, "/tarvex-wa-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
}

// Tells this file from an earlier one that had the same inode.
uint64_t file_birth(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME)) {
    return uint64_t(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
  }
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) return uint32_t(generation);
  return 0;
}

// The check of an entry: XXH3 of its bytes, which seeds XXH3 of where the
// entry stands (the epoch, its place in the area, the file offset and the
// length). It finds stray writes and stale entries; it is not meant to
// resist a forger.
uint32_t entry_check(uint64_t epoch, uint64_t place, const EntryHead& head, const uint8_t* bytes) {
  const uint64_t where[3] = {epoch, place, (uint64_t{head.offset} << 32) | head.length};
  return static_cast<uint32_t>(
      entry_hash_with_seed(where, sizeof where, entry_hash(bytes, head.length)));
}

uint8_t* map_area(uint32_t area, const FileNote* file) {
  char name[64];
  object_name(file->device, file->inode, name, sizeof name);
  const int shm = ::shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (shm < 0) return nullptr;
  void* base = ::mmap(nullptr, kAreaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, shm,
                      off_t(kHeaderBytes + area * kAreaBytes));
  ::close(shm);
  if (base == MAP_FAILED) return nullptr;
  (void)::madvise(base, kAreaBytes, MADV_DONTFORK);
  return static_cast<uint8_t*>(base);
}

// One run of the file written by one pwritev.
int32_t write_run(int fd, uint64_t offset, const iovec* pieces, size_t total) {
  for (size_t done = 0; done < total;) {
    const size_t count = std::min<size_t>(total - done, IOV_MAX);
    // Partial writes: the rest goes by plain pwrite, piece by piece.
    ssize_t put = ::pwritev(fd, pieces + done, int(count), off_t(offset));
    if (put < 0 && errno != EINTR) return errno;
    if (put < 0) put = 0;
    size_t left = size_t(put);
    for (size_t i = done; i < done + count; ++i) {
      auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
      size_t skip = std::min(left, pieces[i].iov_len);
      left -= skip;
      for (size_t at = skip; at < pieces[i].iov_len;) {
        ssize_t more = ::pwrite(fd, base + at, pieces[i].iov_len - at, off_t(offset + at));
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return errno;
        if (more == 0) return TX_DISK_FULL;
        at += size_t(more);
      }
      offset += pieces[i].iov_len;
    }
    done += count;
  }
  return 0;
}

// One run of the file made of several pieces: copied together and written
// by one pwrite per MiB. The kernel pays for every piece of a pwritev as for
// a write of its own, and a run of appended records holds thousands of small
// ones. Called under g_mutex, which guards the staging buffer. The buffer is
// never freed: files are still flushed by exit routines after the process's
// static objects are gone.
int32_t write_gathered(int fd, uint64_t offset, const std::vector<iovec>& pieces) {
  constexpr size_t kStaging = size_t{1} << 20;
  static uint8_t* staging = nullptr;
  if (staging == nullptr && pieces.size() > 1) staging = new (std::nothrow) uint8_t[kStaging];
  if (staging == nullptr || pieces.size() == 1) {
    return write_run(fd, offset, pieces.data(), pieces.size());
  }
  size_t filled = 0;
  for (const iovec& piece : pieces) {
    if (filled + piece.iov_len > kStaging) {
      const iovec chunk{staging, filled};
      if (int32_t status = write_run(fd, offset, &chunk, 1)) return status;
      offset += filled;
      filled = 0;
    }
    std::memcpy(staging + filled, piece.iov_base, piece.iov_len);
    filled += piece.iov_len;
  }
  const iovec chunk{staging, filled};
  return write_run(fd, offset, &chunk, 1);
}

// The entry at `place` when its head is sound (a length the area can hold,
// the zero word zero); its check is not tried here.
bool entry_at(const uint8_t* base, uint64_t tail, uint64_t place, Entry* entry) {
  EntryHead head;
  if (tail - place < kEntryHead) return false;
  std::memcpy(&head, base + place, sizeof head);
  if (head.length == 0 || head.length > kLargestEntry || tail - place < entry_bytes(head.length) ||
      head.zero != 0) {
    return false;
  }
  *entry = {head.offset, head.length, head.check, base + place + kEntryHead};
  return true;
}

bool check_holds(const uint8_t* base, uint64_t epoch, const Entry& entry) {
  const EntryHead head{uint32_t(entry.offset), entry.length, 0, 0};
  const uint64_t place = uint64_t(entry.bytes - base) - kEntryHead;
  return entry_check(epoch, place, head, entry.bytes) == entry.check;
}

// Entries, in the order written, whose heads are sound; *damaged when one is
// not (the entries before it are returned).
std::vector<Entry> area_entries(const uint8_t* base, uint64_t tail, bool* damaged) {
  std::vector<Entry> entries;
  *damaged = tail > kAreaBytes;
  for (uint64_t place = 0; !*damaged && place < tail;) {
    Entry entry;
    if (!entry_at(base, tail, place, &entry)) {
      *damaged = true;
      break;
    }
    entries.push_back(entry);
    place += entry_bytes(entry.length);
  }
  return entries;
}

// Entries, in the order written, up to the first whose check fails.
std::vector<Entry> verified_prefix(const uint8_t* base, uint64_t epoch, std::vector<Entry> entries,
                                   bool* damaged) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!check_holds(base, epoch, entries[i])) {
      entries.resize(i);
      *damaged = true;
      break;
    }
  }
  return entries;
}

// Keeps, of entries with the same offset and length, the last: it covers
// every byte of the others.
void drop_overwritten(std::vector<Entry>& entries) {
  size_t capacity = 16;
  while (capacity < entries.size() * 2) capacity *= 2;
  std::vector<uint64_t> keys(capacity, UINT64_MAX);
  std::vector<uint32_t> last(capacity);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const uint64_t key = (entries[i].offset << 32) | entries[i].length;
    size_t slot = (key * 0x9E3779B97F4A7C15ull) >> 40 & (capacity - 1);
    while (keys[slot] != UINT64_MAX && keys[slot] != key) slot = (slot + 1) & (capacity - 1);
    if (keys[slot] == key) entries[last[slot]].length = 0;  // overwritten
    keys[slot] = key;
    last[slot] = i;
  }
  std::erase_if(entries, [](const Entry& entry) { return entry.length == 0; });
}

// Cuts partly overlapping entries into pieces that each hold the last value
// written to their bytes, in the order of the file. A sweep over the entries'
// ends: at each boundary the covering entry written last wins.
std::vector<Entry> last_values(const std::vector<Entry>& entries) {
  std::vector<uint64_t> points;
  points.reserve(entries.size() * 2);
  for (const Entry& entry : entries) {
    points.push_back(entry.offset);
    points.push_back(entry.offset + entry.length);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<uint32_t> by_start(entries.size());
  for (uint32_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::sort(by_start.begin(), by_start.end(),
            [&](uint32_t a, uint32_t b) { return entries[a].offset < entries[b].offset; });
  std::priority_queue<uint32_t> covering;  // later entries first
  std::vector<Entry> pieces;
  size_t next = 0;
  for (size_t j = 0; j + 1 < points.size(); ++j) {
    const uint64_t from = points[j], to = points[j + 1];
    while (next < by_start.size() && entries[by_start[next]].offset == from) {
      covering.push(by_start[next++]);
    }
    while (!covering.empty() &&
           entries[covering.top()].offset + entries[covering.top()].length <= from) {
      covering.pop();  // ended before this piece
    }
    if (covering.empty()) continue;
    const Entry& winner = entries[covering.top()];
    const uint8_t* bytes = winner.bytes + (from - winner.offset);
    if (!pieces.empty() && pieces.back().bytes + pieces.back().length == bytes &&
        pieces.back().offset + pieces.back().length == from) {
      pieces.back().length += uint32_t(to - from);
    } else {
      pieces.push_back({from, uint32_t(to - from), 0, bytes});
    }
  }
  return pieces;
}

// The entries (in the order written, none replaced by a later one of the
// same offset and length) as pieces in the order of the file: sorted, when no
// two of them overlap (the common case: whole nodes, whole records), else cut
// by last_values.
std::vector<Entry> in_file_order(std::vector<Entry> entries) {
  std::vector<Entry> sorted = entries;
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].length) {
      return last_values(entries);
    }
  }
  return sorted;
}

// How a flush went to the file: the entries it applied, the pieces written
// (entries that no later one replaced), and the runs of contiguous bytes they
// made.
struct FlushShape {
  size_t entries = 0;
  size_t pieces = 0;
  size_t runs = 0;
};

// Writes the entries' last values into the file, each run of contiguous
// pieces by write_gathered. Only bytes that reach the file need their entry's
// check: an entry that a later one with the same offset and length overwrites
// is never read, so its check is not tried. When a check that matters fails,
// the entries before the damaged one are written, as a replay in order would.
int32_t apply(int fd, const uint8_t* base, uint64_t epoch, const std::vector<Entry>& entries,
              bool* damaged, FlushShape* shape) {
  bool ascending = true;
  for (size_t i = 1; i < entries.size() && ascending; ++i) {
    ascending = entries[i].offset >= entries[i - 1].offset + entries[i - 1].length;
  }
  std::vector<Entry> written = entries;
  if (!ascending) drop_overwritten(written);
  const bool checks_hold = std::all_of(written.begin(), written.end(), [&](const Entry& entry) {
    return check_holds(base, epoch, entry);
  });
  if (!checks_hold) {
    written = verified_prefix(base, epoch, entries, damaged);
    drop_overwritten(written);
    ascending = false;
  }
  if (!ascending) written = in_file_order(std::move(written));
  if (shape != nullptr) {
    shape->entries = entries.size();
    shape->pieces = written.size();
  }
  std::vector<iovec> run;
  uint64_t run_start = 0, run_end = 0;
  auto write_out = [&] {
    if (shape != nullptr) shape->runs += 1;
    const int32_t status = write_gathered(fd, run_start, run);
    run.clear();
    return status;
  };
  for (const Entry& entry : written) {
    if (!run.empty() && entry.offset != run_end) {
      if (int32_t status = write_out()) return status;
    }
    if (run.empty()) run_start = run_end = entry.offset;
    run.push_back({const_cast<uint8_t*>(entry.bytes), entry.length});
    run_end += entry.length;
  }
  return run.empty() ? 0 : write_out();
}

// Writes area `area` into the file through `fd` and empties it. The area is
// emptied only once every byte is in the file (a failed write leaves it
// whole for the next try); damage empties it after the good entries.
// `listed`: the area's entries as its owner published them up to `tail`, or
// null to read them from the area.
int32_t flush_area(int fd, ObjectHeader* header, uint32_t area, const uint8_t* base,
                   const std::vector<Entry>* listed = nullptr, FlushShape* shape = nullptr) {
  auto& head = header->areas[area];
  const uint64_t tail = head.tail.load(std::memory_order_acquire);
  if (tail == 0) return 0;
  bool damaged = false;
  std::vector<Entry> read;
  if (listed == nullptr) {
    read = area_entries(base, tail, &damaged);
    listed = &read;
  }
  if (int32_t status = apply(fd, base, head.epoch, *listed, &damaged, shape)) return status;
  // The tail goes first: a writer killed between the two leaves an empty
  // area, not entries whose check no longer holds.
  head.tail.store(0, std::memory_order_release);
  head.epoch += 1;
  return damaged ? kDamaged : 0;
}

void forget_entries(Descriptor* d) {
  d->entries.clear();
  d->listed_tail = 0;
  d->entries_listed = true;
}

void forget_pending(FileNote* file) {
  if (file->pending_fd < 0) return;
  // Only the words of the pending range hold bits (all of them past 256 MiB).
  const uint64_t first_word = file->low >> 18, last_word = (file->high - 1) >> 18;
  if (last_word - first_word >= 1023) {
    std::memset(file->pages, 0, sizeof file->pages);
  } else {
    for (uint64_t word = first_word; word <= last_word; ++word) file->pages[word & 1023] = 0;
  }
  file->pending_fd = -1;
  file->low = UINT64_MAX;
  file->high = 0;
  g_pending.fetch_sub(1, std::memory_order_relaxed);
}

int32_t flush_descriptor(int fd, FlushShape* shape = nullptr) {
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr || d->area < 0) return 0;
  const uint64_t tail = d->header->areas[d->area].tail.load(std::memory_order_relaxed);
  const bool listed = d->entries_listed && d->listed_tail == tail;
  const int32_t status = flush_area(fd, d->header, uint32_t(d->area), d->area_base,
                                    listed ? &d->entries : nullptr, shape);
  if (status == 0 || status == kDamaged) {
    forget_entries(d);
    if (d->file->pending_fd == fd) forget_pending(d->file);
  }
  return status;
}

int32_t flush_file(FileNote* file) {
  return file->pending_fd < 0 ? 0 : flush_descriptor(file->pending_fd);
}

// A read-write descriptor of the same file for a read-only one, to replay
// through; -1 if the process may not write the file.
int writable_twin(int fd, const FileNote* file) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int twin = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (twin >= 0 && (::fstat(twin, &info) != 0 || uint64_t(info.st_dev) != file->device ||
                    uint64_t(info.st_ino) != file->inode)) {
    ::close(twin);
    return -1;
  }
  return twin;
}

// Replays every area but the descriptor's own whose owner is gone.
int32_t replay_areas(int fd, Descriptor* d) {
  int32_t result = 0;
  int twin = -2;  // not yet needed
  for (uint32_t area = 0; area < kAreas; ++area) {
    if (int(area) == d->area) continue;
    if (d->header->areas[area].tail.load(std::memory_order_acquire) == 0) continue;
    if (byte_held(fd, owner_byte(area))) continue;
    int writer = fd;
    if (!d->writable) {
      if (twin == -2) twin = writable_twin(fd, d->file);
      if (twin < 0) break;
      writer = twin;
    }
    if (lock_byte(writer, replay_byte(area), F_WRLCK, true) != 0) continue;
    // A new owner replays what it finds under this lock before it writes.
    if (!byte_held(writer, owner_byte(area))) {
      if (uint8_t* base = map_area(area, d->file)) {
        const int32_t status = flush_area(writer, d->header, area, base);
        ::munmap(base, kAreaBytes);
        if (result == 0) result = status;
      }
    }
    (void)lock_byte(writer, replay_byte(area), F_UNLCK, false);
  }
  if (twin >= 0) ::close(twin);
  return result;
}

// Maps the object's header, holding the use byte shared. `create`: makes the
// object if there is none. False without an object to use.
bool attach_object(int fd, Descriptor* d, bool create) {
  if (d->header != nullptr) return true;
  char name[64];
  object_name(d->file->device, d->file->inode, name, sizeof name);
  void* header = MAP_FAILED;
  while (header == MAP_FAILED) {
    // No object: nothing to replay and nothing to guard, at the cost of one
    // call (every lock grant asks).
    const int shm = ::shm_open(name, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (shm < 0) return false;
    // The last user removes the object holding the use byte exclusively, so
    // under the shared byte an object still linked is the one all users share.
    if (lock_byte(fd, kUseByte, F_RDLCK, true) != 0) {
      ::close(shm);
      return false;
    }
    struct stat info {};
    bool usable = ::fstat(shm, &info) == 0;
    const bool removed = usable && info.st_nlink == 0;
    if (usable && !removed && uint64_t(info.st_size) < kObjectBytes) {
      usable = create && ::ftruncate(shm, off_t(kObjectBytes)) == 0;
    }
    if (usable && !removed) {
      header = ::mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
    }
    ::close(shm);
    if (header == MAP_FAILED) {
      (void)lock_byte(fd, kUseByte, F_UNLCK, false);
      if (!removed) return false;
    }
  }
  (void)::madvise(header, kHeaderBytes, MADV_DONTFORK);
  d->header = static_cast<ObjectHeader*>(header);
  ObjectHeader* h = d->header;
  const uint64_t birth = file_birth(fd);
  if (h->magic != kMagic || h->version != kVersion || h->device != d->file->device ||
      h->inode != d->file->inode || h->birth != birth) {
    // New, or left by a file that had this inode before: nothing in it
    // belongs to this file. Areas with a live owner are that owner's.
    for (uint32_t area = 0; area < kAreas; ++area) {
      if (!byte_held(fd, owner_byte(area))) h->areas[area].tail.store(0);
    }
    h->device = d->file->device;
    h->inode = d->file->inode;
    h->birth = birth;
    h->version = kVersion;
    h->magic = kMagic;
  }
  return true;
}

void detach_object(int fd, Descriptor* d) {
  if (d->header == nullptr) return;
  ::munmap(d->header, kHeaderBytes);
  d->header = nullptr;
  (void)lock_byte(fd, kUseByte, F_UNLCK, false);
}

// Takes a free area for the descriptor, replaying what a dead owner left.
bool claim_area(int fd, Descriptor* d) {
  if (!attach_object(fd, d, true)) return false;
  for (uint32_t area = 0; area < kAreas; ++area) {
    if (lock_byte(fd, owner_byte(area), F_WRLCK, false) != 0) continue;
    uint8_t* base = map_area(area, d->file);
    bool ready = base != nullptr && lock_byte(fd, replay_byte(area), F_WRLCK, true) == 0;
    if (ready) {
      const int32_t leftover = flush_area(fd, d->header, area, base);
      ready = leftover == 0 || leftover == kDamaged;
      (void)lock_byte(fd, replay_byte(area), F_UNLCK, false);
    }
    if (!ready) {
      if (base != nullptr) ::munmap(base, kAreaBytes);
      (void)lock_byte(fd, owner_byte(area), F_UNLCK, false);
      return false;
    }
    d->area = int(area);
    d->area_base = base;
    d->present = 0;
    d->fill_limit = kAreaStart;
    return true;
  }
  return false;
}

// Lets the area go. One that still holds bytes (their flush failed) keeps
// them and its owner byte until the descriptor closes; then it is a dead
// owner's area, replayed by the next process that can.
void release_area(int fd, Descriptor* d) {
  if (d->area < 0) return;
  const bool empty = d->header->areas[d->area].tail.load() == 0;
  // The pages go back to /dev/shm; the area reads as zeros.
  if (empty && d->present != 0) (void)::madvise(d->area_base, d->present, MADV_REMOVE);
  ::munmap(d->area_base, kAreaBytes);
  if (empty) (void)lock_byte(fd, owner_byte(uint32_t(d->area)), F_UNLCK, false);
  d->area = -1;
  d->area_base = nullptr;
  d->present = 0;
  forget_entries(d);
}

// Back to kAreaStart, the pages beyond it given back (the area is empty).
void shrink_fill_limit(Descriptor* d) {
  d->fill_limit = kAreaStart;
  if (d->present > kAreaStart) {
    (void)::madvise(d->area_base + kAreaStart, d->present - kAreaStart, MADV_REMOVE);
    d->present = kAreaStart;
  }
}

// After a flush of the full area: see kAreaStart.
void adapt_fill_limit(Descriptor* d, const FlushShape& shape) {
  if (d->may_grow && shape.runs > kManyRuns) {
    d->fill_limit = std::min(d->fill_limit * 2, kAreaBytes);
  } else if (shape.pieces * 2 > shape.entries && d->fill_limit > kAreaStart) {
    shrink_fill_limit(d);
  }
}

// Makes the area's pages up to `end` present; false if /dev/shm is full.
bool make_present(Descriptor* d, uint64_t end) {
  while (d->present < end) {
    const uint64_t length = std::min(kChunk, kAreaBytes - d->present);
    if (::madvise(d->area_base + d->present, length, MADV_POPULATE_WRITE) != 0) return false;
    d->present += length;
  }
  return true;
}

void note_pending(FileNote* file, int fd, uint64_t offset, uint32_t count) {
  if (file->pending_fd < 0) g_pending.fetch_add(1, std::memory_order_relaxed);
  file->pending_fd = fd;
  file->low = std::min(file->low, offset);
  file->high = std::max(file->high, offset + count);
  for (uint64_t page = offset >> 12; page <= (offset + count - 1) >> 12; ++page) {
    file->pages[(page >> 6) & 1023] |= uint64_t{1} << (page & 63);
  }
}

bool meets_pending(const FileNote* file, uint64_t offset, uint32_t count) {
  if (file->pending_fd < 0 || count == 0) return false;
  if (offset >= file->high || offset + count <= file->low) return false;
  for (uint64_t page = offset >> 12; page <= (offset + count - 1) >> 12; ++page) {
    if (file->pages[(page >> 6) & 1023] & (uint64_t{1} << (page & 63))) return true;
  }
  return false;
}

FileNote* note_file(uint64_t device, uint64_t inode) {
  for (FileNote* file : g_files) {
    if (file->device == device && file->inode == inode) return file;
  }
  auto* file = new (std::nothrow) FileNote;
  if (file == nullptr) return nullptr;
  file->device = device;
  file->inode = inode;
  g_files.push_back(file);
  return file;
}

void drop_file(FileNote* file) {
  if (--file->users > 0) return;
  std::erase(g_files, file);
  delete file;
}

// A forked child owns none of the parent's areas (they are not even mapped
// in it: MADV_DONTFORK); its writes go by pwrite until it opens files itself.
void lock_for_fork() { g_mutex.lock(); }
void unlock_after_fork() { g_mutex.unlock(); }
void forget_in_child() {
  for (Descriptor*& d : g_descriptors) d = nullptr;  // left to the parent
  g_files.clear();
  g_pending.store(0);
  new (&g_mutex) std::mutex;
}

void install_fork_handlers() {
  static const bool installed =
      ::pthread_atfork(lock_for_fork, unlock_after_fork, forget_in_child) == 0;
  (void)installed;
}

void forget_descriptor(int fd) {
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return;
  if (d->area_base != nullptr) ::munmap(d->area_base, kAreaBytes);
  if (d->header != nullptr) ::munmap(d->header, kHeaderBytes);
  g_descriptors[fd] = nullptr;
  if (d->file->pending_fd == fd) forget_pending(d->file);
  drop_file(d->file);
  delete d;
}

}  // namespace

int32_t attach(int fd, bool writable) {
  if (!tracked(fd)) return 0;
  install_fork_handlers();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  // Another machine never sees this one's shared memory, while it does see
  // what its page cache sends on: a network file's writes keep pwrite.
  struct statfs system {};
  if (writable && (::fstatfs(fd, &system) != 0 ||
                   remote_file_system(uint64_t(static_cast<unsigned long>(system.f_type))))) {
    writable = false;
  }
  std::lock_guard<std::mutex> hold(g_mutex);
  forget_descriptor(fd);  // a number closed behind the engine's back
  FileNote* file = note_file(uint64_t(info.st_dev), uint64_t(info.st_ino));
  if (file == nullptr) return 0;
  auto* d = new (std::nothrow) Descriptor;
  if (d == nullptr) {
    if (file->users == 0) drop_file(file);
    return 0;
  }
  file->users += 1;
  d->file = file;
  d->writable = writable;
  g_descriptors[fd] = d;
  // Another descriptor of this process may hold bytes this one must read.
  int32_t status = flush_file(file);
  if (status == 0 && attach_object(fd, d, false)) status = replay_areas(fd, d);
  return status;
}

int32_t detach(int fd) {
  if (!tracked(fd)) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return 0;
  int32_t status = flush_descriptor(fd);
  release_area(fd, d);
  // The last user removes the object, once nothing in it is pending.
  if (d->header != nullptr && d->writable && lock_byte(fd, kUseByte, F_WRLCK, false) == 0) {
    (void)replay_areas(fd, d);
    bool empty = true;
    for (const auto& area : d->header->areas) empty = empty && area.tail.load() == 0;
    if (empty) {
      char name[64];
      object_name(d->file->device, d->file->inode, name, sizeof name);
      (void)::shm_unlink(name);
    }
  }
  detach_object(fd, d);
  forget_descriptor(fd);
  return status;
}

bool write(int fd, uint64_t offset, uint32_t count, const void* buffer, int32_t* status,
           bool* counted) {
  *status = 0;
  if (!tracked(fd) || count == 0) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return false;
  FileNote* file = d->file;
  // Counted before the transfer, which may change bytes even when it fails.
  file->writes += 1;
  *counted = true;
  if (file->pending_fd >= 0 && file->pending_fd != fd) {
    if ((*status = flush_descriptor(file->pending_fd)) != 0) return false;
  }
  const uint64_t need = entry_bytes(count);
  const bool fits = d->writable && !d->direct && count <= kLargestEntry && offset >= kHeaderZone;
  if (fits && d->area < 0 && !claim_area(fd, d)) d->direct = true;
  if (!fits || d->direct) {
    *status = flush_descriptor(fd);
    return false;
  }
  auto& head = d->header->areas[d->area];
  uint64_t tail = head.tail.load(std::memory_order_relaxed);
  if (tail + need > d->fill_limit) {
    FlushShape shape;
    if ((*status = flush_descriptor(fd, &shape)) != 0) return false;
    adapt_fill_limit(d, shape);
    tail = 0;
  }
  if (!make_present(d, tail + need) && tail + need > kAreaStart) {
    // /dev/shm has no room for a grown area: the descriptor keeps the pages
    // it has and grows no more.
    if ((*status = flush_descriptor(fd)) != 0) return false;
    d->may_grow = false;
    shrink_fill_limit(d);
    tail = 0;
  }
  if (!make_present(d, tail + need)) {
    d->direct = true;
    *status = flush_descriptor(fd);
    return false;
  }
  EntryHead entry{static_cast<uint32_t>(offset), count, 0, 0};
  uint8_t* place = d->area_base + tail;
  std::memcpy(place + kEntryHead, buffer, count);
  entry.check = entry_check(head.epoch, tail, entry, place + kEntryHead);
  std::memcpy(place, &entry, sizeof entry);
  head.tail.store(tail + need, std::memory_order_release);
  note_pending(file, fd, offset, count);
  if (d->entries_listed) {
    try {
      d->entries.push_back({offset, count, entry.check, place + kEntryHead});
      d->listed_tail = tail + need;
    } catch (const std::bad_alloc&) {
      d->entries_listed = false;
    }
  }
  return true;
}

int32_t settle(int fd) {
  if (g_pending.load(std::memory_order_relaxed) == 0 || !tracked(fd)) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  return d == nullptr ? 0 : flush_file(d->file);
}

int32_t settle_range(int fd, uint64_t offset, uint32_t count) {
  if (g_pending.load(std::memory_order_relaxed) == 0 || !tracked(fd)) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr || !meets_pending(d->file, offset, count)) return 0;
  return flush_file(d->file);
}

int32_t write_directly(int fd) {
  if (!tracked(fd)) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return 0;
  d->direct = true;
  return flush_descriptor(fd);
}

int32_t replay_dead(int fd) {
  if (!tracked(fd)) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr || !attach_object(fd, d, false)) return 0;
  return replay_areas(fd, d);
}

bool count_write(int fd) {
  if (!tracked(fd)) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return false;
  d->file->writes += 1;
  return true;
}

bool file_writes(int fd, uint64_t* count) {
  if (!tracked(fd)) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  if (d == nullptr) return false;
  *count = d->file->writes;
  return true;
}

void forget_file(uint64_t device, uint64_t inode) {
  char name[64];
  object_name(device, inode, name, sizeof name);
  (void)::shm_unlink(name);
}

int32_t settle_all() {
  if (g_pending.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> hold(g_mutex);
  int32_t result = 0;
  for (FileNote* file : g_files) {
    const int32_t status = flush_file(file);
    if (result == 0) result = status;
  }
  return result;
}

bool pending(int fd) {
  if (!tracked(fd)) return false;
  std::lock_guard<std::mutex> hold(g_mutex);
  Descriptor* d = g_descriptors[fd];
  return d != nullptr && d->file->pending_fd == fd;
}

}  // namespace tarvex::builtin::write_ahead
