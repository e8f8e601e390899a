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
// A descriptor fills its area up to kAreaStart bytes before it flushes. One
// whose flush, when full, wrote to more than kManyRuns separate places of the
// file (the nodes of a tree changed all over) may fill twice as far next
// time, up to kFillMost (past kAreaBytes into further areas of its own), so
// that more rewrites of one node meet in shared memory and reach the file
// once. It keeps that size while its flushes still merge rewrites (fewer
// pieces than half its entries), even once the places it writes have grown
// together into long runs; one whose entries were mostly written once
// (appended records) goes back to kAreaStart and gives the pages beyond it,
// and its other areas, back.
constexpr uint64_t kAreaStart = uint64_t{8} << 20;
constexpr size_t kManyRuns = 1024;
// Areas one descriptor may own (see Descriptor::areas).
constexpr uint32_t kOwnedMost = 4;
constexpr uint64_t kFillMost = kOwnedMost * kAreaBytes;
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

// One entry of an area: where its bytes go, its check, which of the areas
// being flushed holds it, and its bytes there.
struct Entry {
  uint32_t offset;
  uint32_t length;
  uint32_t check;  // as stored in the entry's head
  uint32_t area;   // index into the flush's AreaBytes
  const uint8_t* bytes;
};

// An area as a flush reads it: its number, where it is mapped, and the epoch
// its entries' checks were made with.
struct AreaBytes {
  uint32_t number;
  const uint8_t* base;
  uint64_t epoch;
};

// One of the areas a descriptor owns.
struct OwnedArea {
  uint32_t number = 0;
  uint8_t* base = nullptr;
  uint64_t present = 0;  // bytes made present
};

struct Descriptor {
  FileNote* file = nullptr;
  bool writable = false;
  bool direct = false;             // pwrite as before: no object could be had, or write_directly
  ObjectHeader* header = nullptr;  // while attached (holding the use byte)
  // The areas it owns, in ascending order of their numbers, filled one after
  // the other in that order. A replay goes through the areas in ascending
  // order too, so it applies a dead owner's entries in the order written. The
  // first area stays until the descriptor closes; the others are taken while
  // the fill limit reaches past one area and let go when it comes back.
  OwnedArea areas[kOwnedMost];
  uint32_t owned = 0;
  uint32_t filling = 0;  // the area that takes the next entry
  // The entries this descriptor published into its areas, in order, so that
  // a flush finds them without walking the areas' heads one after the other
  // (each a miss once an area is larger than the processor's cache). When
  // the list could not grow, the flush walks the heads.
  std::vector<Entry> entries;
  uint64_t listed_bytes = 0;  // the tails the list reaches, summed over the areas
  bool entries_listed = true;
  uint64_t fill_limit = kAreaStart;  // bytes the areas take before a flush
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
  *entry = {head.offset, head.length, head.check, 0, base + place + kEntryHead};
  return true;
}

bool check_holds(const AreaBytes* areas, const Entry& entry) {
  const AreaBytes& area = areas[entry.area];
  const EntryHead head{entry.offset, entry.length, 0, 0};
  const uint64_t place = uint64_t(entry.bytes - area.base) - kEntryHead;
  return entry_check(area.epoch, place, head, entry.bytes) == entry.check;
}

// Appends the entries of area `index` of a flush, in the order written, whose
// heads are sound; *damaged when one is not (the entries before it are
// appended).
void area_entries(const AreaBytes& area, uint32_t index, uint64_t tail, std::vector<Entry>* entries,
                  bool* damaged) {
  *damaged = tail > kAreaBytes;
  for (uint64_t place = 0; !*damaged && place < tail;) {
    Entry entry;
    if (!entry_at(area.base, tail, place, &entry)) {
      *damaged = true;
      break;
    }
    entry.area = index;
    entries->push_back(entry);
    place += entry_bytes(entry.length);
  }
}

// Entries, in the order written, up to the first whose check fails.
std::vector<Entry> verified_prefix(const AreaBytes* areas, std::vector<Entry> entries,
                                   bool* damaged) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!check_holds(areas, entries[i])) {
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
    const uint64_t key = (uint64_t{entries[i].offset} << 32) | entries[i].length;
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
    points.push_back(uint64_t{entry.offset} + entry.length);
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
           uint64_t{entries[covering.top()].offset} + entries[covering.top()].length <= from) {
      covering.pop();  // ended before this piece
    }
    if (covering.empty()) continue;
    const Entry& winner = entries[covering.top()];
    const uint8_t* bytes = winner.bytes + (from - winner.offset);
    if (!pieces.empty() && pieces.back().bytes + pieces.back().length == bytes &&
        pieces.back().offset + pieces.back().length == from) {
      pieces.back().length += uint32_t(to - from);
    } else {
      pieces.push_back({uint32_t(from), uint32_t(to - from), 0, 0, bytes});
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
int32_t apply(int fd, const AreaBytes* areas, const std::vector<Entry>& entries, bool* damaged,
              FlushShape* shape) {
  bool ascending = true;
  for (size_t i = 1; i < entries.size() && ascending; ++i) {
    ascending = entries[i].offset >= uint64_t{entries[i - 1].offset} + entries[i - 1].length;
  }
  std::vector<Entry> written = entries;
  if (!ascending) drop_overwritten(written);
  const bool checks_hold = std::all_of(written.begin(), written.end(), [&](const Entry& entry) {
    return check_holds(areas, entry);
  });
  if (!checks_hold) {
    written = verified_prefix(areas, entries, damaged);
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

// Writes the `count` areas (ascending, filled in that order) into the file
// through `fd` and empties them. They are emptied only once every byte is in
// the file (a failed write leaves them whole for the next try); damage
// empties them after the good entries (those before the first damaged one).
// `listed`: the areas' entries as their owner published them, or null to
// read them from the areas.
int32_t flush_areas(int fd, ObjectHeader* header, AreaBytes* areas, uint32_t count,
                    const std::vector<Entry>* listed = nullptr, FlushShape* shape = nullptr) {
  uint64_t tails[kOwnedMost] = {};
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& head = header->areas[areas[i].number];
    tails[i] = head.tail.load(std::memory_order_acquire);
    areas[i].epoch = head.epoch;
    any = any || tails[i] != 0;
  }
  if (!any) return 0;
  bool damaged = false;
  std::vector<Entry> read;
  if (listed == nullptr) {
    for (uint32_t i = 0; i < count && !damaged; ++i) {
      area_entries(areas[i], i, tails[i], &read, &damaged);
    }
    listed = &read;
  }
  if (int32_t status = apply(fd, areas, *listed, &damaged, shape)) return status;
  // Each tail goes before its epoch moves: a writer killed between the two
  // leaves an empty area, not entries whose check no longer holds. The areas
  // empty in ascending order, so a kill part-way leaves the later entries,
  // which a replay writes again over the same last values.
  for (uint32_t i = 0; i < count; ++i) {
    if (tails[i] == 0) continue;
    auto& head = header->areas[areas[i].number];
    head.tail.store(0, std::memory_order_release);
    head.epoch += 1;
  }
  return damaged ? kDamaged : 0;
}

// Writes one area into the file and empties it: a dead owner's, replayed.
int32_t flush_area(int fd, ObjectHeader* header, uint32_t area, const uint8_t* base) {
  AreaBytes bytes{area, base, 0};
  return flush_areas(fd, header, &bytes, 1);
}

void forget_entries(Descriptor* d) {
  d->entries.clear();
  d->listed_bytes = 0;
  d->entries_listed = true;
}

uint64_t tail_of(const Descriptor* d, uint32_t index) {
  return d->header->areas[d->areas[index].number].tail.load(std::memory_order_relaxed);
}

bool owns(const Descriptor* d, uint32_t area) {
  for (uint32_t i = 0; i < d->owned; ++i) {
    if (d->areas[i].number == area) return true;
  }
  return false;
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
  if (d == nullptr || d->owned == 0) return 0;
  AreaBytes areas[kOwnedMost];
  uint64_t published = 0;
  for (uint32_t i = 0; i < d->owned; ++i) {
    areas[i] = {d->areas[i].number, d->areas[i].base, 0};
    published += tail_of(d, i);
  }
  const bool listed = d->entries_listed && d->listed_bytes == published;
  const int32_t status =
      flush_areas(fd, d->header, areas, d->owned, listed ? &d->entries : nullptr, shape);
  if (status == 0 || status == kDamaged) {
    forget_entries(d);
    d->filling = 0;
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
    if (owns(d, area)) continue;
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

// Takes a free area for the descriptor, its first, replaying what dead
// owners left: all of it, in ascending order of the areas, before this
// descriptor writes a byte (one dead owner may have left several areas).
bool claim_area(int fd, Descriptor* d) {
  if (!attach_object(fd, d, true)) return false;
  (void)replay_areas(fd, d);  // what fails to replay stays for the next replay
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
    d->areas[0] = {area, base, 0};
    d->owned = 1;
    d->filling = 0;
    d->fill_limit = kAreaStart;
    return true;
  }
  return false;
}

// Takes a free, empty area numbered above every area the descriptor owns.
// One that a dead owner left entries in is passed over: those must reach the
// file before anything written later, which a replay in ascending order
// would not do once this descriptor wrote into a lower area.
bool take_area_above(int fd, Descriptor* d) {
  if (d->owned == kOwnedMost) return false;
  for (uint32_t area = d->areas[d->owned - 1].number + 1; area < kAreas; ++area) {
    if (lock_byte(fd, owner_byte(area), F_WRLCK, false) != 0) continue;
    // Under the replay byte, so that no replayer is still resetting it.
    bool empty = false;
    if (lock_byte(fd, replay_byte(area), F_WRLCK, true) == 0) {
      empty = d->header->areas[area].tail.load(std::memory_order_acquire) == 0;
      (void)lock_byte(fd, replay_byte(area), F_UNLCK, false);
    }
    uint8_t* base = empty ? map_area(area, d->file) : nullptr;
    if (base == nullptr) {
      (void)lock_byte(fd, owner_byte(area), F_UNLCK, false);
      continue;
    }
    d->areas[d->owned++] = {area, base, 0};
    return true;
  }
  return false;
}

// Lets area `index` go. One that still holds bytes (their flush failed)
// keeps them and its owner byte until the descriptor closes; then it is a
// dead owner's area, replayed by the next process that can.
void release_one(int fd, Descriptor* d, uint32_t index) {
  OwnedArea& area = d->areas[index];
  const bool empty = tail_of(d, index) == 0;
  // The pages go back to /dev/shm; the area reads as zeros.
  if (empty && area.present != 0) (void)::madvise(area.base, area.present, MADV_REMOVE);
  ::munmap(area.base, kAreaBytes);
  if (empty) (void)lock_byte(fd, owner_byte(area.number), F_UNLCK, false);
  area = {};
}

// Lets every area go, at the descriptor's close.
void release_area(int fd, Descriptor* d) {
  while (d->owned > 0) release_one(fd, d, --d->owned);
  d->filling = 0;
  forget_entries(d);
}

// Back to kAreaStart in the first area, the pages beyond it and the other
// areas given back (they are empty).
void shrink_fill_limit(int fd, Descriptor* d) {
  d->fill_limit = kAreaStart;
  while (d->owned > 1) release_one(fd, d, --d->owned);
  OwnedArea& first = d->areas[0];
  if (first.present > kAreaStart) {
    (void)::madvise(first.base + kAreaStart, first.present - kAreaStart, MADV_REMOVE);
    first.present = kAreaStart;
  }
}

// After a flush of the full areas: see kAreaStart.
void adapt_fill_limit(int fd, Descriptor* d, const FlushShape& shape) {
  if (d->may_grow && shape.runs > kManyRuns) {
    d->fill_limit = std::min(d->fill_limit * 2, kFillMost);
  } else if (shape.pieces * 2 > shape.entries && d->fill_limit > kAreaStart) {
    shrink_fill_limit(fd, d);
  }
}

// The bytes each area takes before the next one, or a flush.
uint64_t area_limit(const Descriptor* d) { return std::min(d->fill_limit, kAreaBytes); }

// Moves the fill on to the descriptor's next area, taking one when it owns
// no more. False when the fill limit reaches no further or no area above
// the ones it owns is free.
bool next_area(int fd, Descriptor* d) {
  if (uint64_t{d->filling + 1} * kAreaBytes >= d->fill_limit) return false;
  if (d->filling + 1 == d->owned && !take_area_above(fd, d)) return false;
  d->filling += 1;
  return true;
}

// Makes the area's pages up to `end` present; false if /dev/shm is full.
bool make_present(OwnedArea* area, uint64_t end) {
  while (area->present < end) {
    const uint64_t length = std::min(kChunk, kAreaBytes - area->present);
    if (::madvise(area->base + area->present, length, MADV_POPULATE_WRITE) != 0) return false;
    area->present += length;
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
  for (uint32_t i = 0; i < d->owned; ++i) ::munmap(d->areas[i].base, kAreaBytes);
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
  if (fits && d->owned == 0 && !claim_area(fd, d)) d->direct = true;
  if (!fits || d->direct) {
    *status = flush_descriptor(fd);
    return false;
  }
  uint64_t tail = tail_of(d, d->filling);
  if (tail + need > area_limit(d) && !next_area(fd, d)) {
    FlushShape shape;
    if ((*status = flush_descriptor(fd, &shape)) != 0) return false;
    adapt_fill_limit(fd, d, shape);
  }
  tail = tail_of(d, d->filling);
  if (!make_present(&d->areas[d->filling], tail + need) &&
      (d->filling > 0 || tail + need > kAreaStart)) {
    // /dev/shm has no room for grown areas: the descriptor keeps the pages
    // of its first area and grows no more.
    if ((*status = flush_descriptor(fd)) != 0) return false;
    d->may_grow = false;
    shrink_fill_limit(fd, d);
    tail = 0;
  }
  OwnedArea& area = d->areas[d->filling];
  if (!make_present(&area, tail + need)) {
    d->direct = true;
    *status = flush_descriptor(fd);
    return false;
  }
  auto& head = d->header->areas[area.number];
  EntryHead entry{static_cast<uint32_t>(offset), count, 0, 0};
  uint8_t* place = area.base + tail;
  std::memcpy(place + kEntryHead, buffer, count);
  entry.check = entry_check(head.epoch, tail, entry, place + kEntryHead);
  std::memcpy(place, &entry, sizeof entry);
  head.tail.store(tail + need, std::memory_order_release);
  note_pending(file, fd, offset, count);
  if (d->entries_listed) {
    try {
      d->entries.push_back({uint32_t(offset), count, entry.check, d->filling, place + kEntryHead});
      d->listed_bytes += need;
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
