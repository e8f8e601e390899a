// The write-ahead area behind the built-in positioned writes: what a call
// acknowledged reaches the file at every point where someone may read it, is
// read back at once by this process, outlives a SIGKILL of its writer, and is
// refused, not written, when its bytes were changed in shared memory.
#include "platform/write_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/services.h"
#include "support/engine_test.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

// Past the first 512 bytes, which every write reaches at once (headers).
constexpr uint32_t kBody = 1024;
const std::string kHead(kBody, 'h');

class WriteAheadTest : public EngineTest {
 public:
  int32_t open_new(const std::string& content) {
    name_ = path("table");
    EXPECT_TRUE(write_file_bytes(name_, content));
    return open_again();
  }
  int32_t open_again(int32_t* status = nullptr) {
    int32_t handle = 0;
    const int32_t opened = os::open_file(name_.c_str(), TX_MODE_READ_WRITE, &handle);
    if (status != nullptr) {
      *status = opened;
    } else {
      EXPECT_EQ(0, opened);
    }
    return handle;
  }
  // What another process would read from the file now (read_file_bytes
  // would flush this process's area first).
  std::string on_disk() const {
    std::ifstream in(name_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // As on_disk, `count` bytes from `offset`.
  std::string on_disk(uint64_t offset, uint32_t count) const {
    std::ifstream in(name_, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), count);
    bytes.resize(size_t(in.gcount()));
    return bytes;
  }
  std::string object_path() const {
    struct stat info {};
    EXPECT_EQ(0, ::stat(name_.c_str(), &info));
    char name[96];
    std::snprintf(name, sizeof name, "/dev/shm/tarvex-wa-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return name;
  }
  bool object_exists() const { return ::access(object_path().c_str(), F_OK) == 0; }
  // A stray write of one byte into the shared-memory object, at `at` (the
  // first area starts at 4096; an entry is 16 bytes of head and its bytes
  // padded to 8).
  bool stray_write(off_t at, char byte) const {
    const int shm = ::open(object_path().c_str(), O_RDWR);
    if (shm < 0) return false;
    const bool written = ::pwrite(shm, &byte, 1, at) == 1;
    ::close(shm);
    return written;
  }
  // Writes in a child that then dies by SIGKILL, its descriptor never closed.
  void write_and_die(const std::function<bool(int32_t)>& writes) {
    const pid_t child = fork();
    if (child == 0) {
      int32_t handle = 0;
      if (os::open_file(name_.c_str(), TX_MODE_READ_WRITE, &handle) == 0 && writes(handle)) {
        ::kill(::getpid(), SIGKILL);
      }
      _exit(1);
    }
    int wait_status = 0;
    ASSERT_EQ(child, waitpid(child, &wait_status, 0));
    ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
  }

  std::string name_;
};

TEST_F(WriteAheadTest, AcknowledgedWritesReachTheFileAtEveryPointOthersMayReadIt) {
  struct Case {
    const char* point;
    std::function<void(WriteAheadTest&, int32_t)> reach;
  };
  const Case cases[] = {
      {"unlock",
       [](WriteAheadTest&, int32_t h) { EXPECT_EQ(0, os::lock(h, TX_LOCK_UNLOCK, 0, 10)); }},
      {"commit", [](WriteAheadTest&, int32_t h) { EXPECT_EQ(0, os::commit(h)); }},
      {"seek", [](WriteAheadTest&, int32_t h) { EXPECT_EQ(0, os::seek(h, 2, 0)); }},
      {"another descriptor's open",
       [](WriteAheadTest& t, int32_t) { EXPECT_EQ(0, os::close_file(t.open_again())); }},
      {"close", [](WriteAheadTest&, int32_t h) { EXPECT_EQ(0, os::close_file(h)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    const int32_t handle = open_new(kHead + std::string(100, '.'));
    ASSERT_EQ(0, os::lock(handle, 0, 0, 10));
    ASSERT_EQ(0, os::write_at(handle, kBody + 10, "abc", 3));
    ASSERT_EQ(0, os::write_at(handle, kBody + 100, "tail", 4));  // an append
    ASSERT_TRUE(builtin::write_ahead::pending(handle));
    EXPECT_EQ(kHead + std::string(100, '.'), on_disk()) << "the writes went straight to the file";
    c.reach(*this, handle);
    EXPECT_EQ(kHead + std::string(10, '.') + "abc" + std::string(87, '.') + "tail", on_disk());
    if (std::string(c.point) != "close") {
      EXPECT_EQ(0, os::close_file(handle));
    }
    EXPECT_FALSE(object_exists()) << "the last close leaves nothing in /dev/shm";
  }
}

TEST_F(WriteAheadTest, TheProcessReadsItsOwnWritesThroughAnyDescriptor) {
  const int32_t handle = open_new(kHead + std::string(64, '.'));
  const int32_t other = open_again();
  ASSERT_EQ(0, os::write_at(handle, kBody + 8, "12345678", 8));
  ASSERT_EQ(0, os::write_at(handle, kBody + 10, "ab", 2));  // partly over the first
  char got[8] = {};
  ASSERT_EQ(0, os::read_at(handle, kBody + 8, got, 8));
  EXPECT_EQ("12ab5678", std::string(got, 8));
  ASSERT_EQ(0, os::write_at(handle, kBody + 30, "xy", 2));
  ASSERT_EQ(0, os::read_at(other, kBody + 30, got, 2));
  EXPECT_EQ("xy", std::string(got, 2));
  // A write through the other descriptor lands after those of the first,
  // and so does a header write, which goes to the file at once.
  ASSERT_EQ(0, os::write_at(handle, kBody + 40, "first", 5));
  ASSERT_EQ(0, os::write_at(other, kBody + 40, "later", 5));
  ASSERT_EQ(0, os::write_at(other, kBody + 50, "old", 3));
  ASSERT_EQ(0, os::write_at(other, 0, "header", 6));
  EXPECT_EQ("old", on_disk().substr(kBody + 50, 3)) << "pending bytes go first";
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_EQ(0, os::close_file(other));
  EXPECT_EQ("later", on_disk().substr(kBody + 40, 5));
  EXPECT_EQ("12ab5678", on_disk().substr(kBody + 8, 8));
  EXPECT_EQ("header", on_disk().substr(0, 6));
}

// Overlapping writes of every length, read back between them and flushed by
// filling the area, leave the file as writes made in order would.
TEST_F(WriteAheadTest, OverlappingWritesLandAsIfWrittenInOrder) {
  std::mt19937 random(7);
  std::string model = kHead + std::string(64 * 1024, '.');
  const int32_t handle = open_new(model);
  for (int i = 0; i < 100000; ++i) {
    static const uint32_t kLengths[] = {1, 1, 4, 51, 51, 512, 600, 3000};
    const uint32_t length = random() % 3 == 0 ? 1 + random() % 3000 : kLengths[random() % 8];
    const uint32_t span = i % 2 == 0 ? 2000 : 64 * 1024 + 2000;  // crowded, then spread
    const uint32_t offset = kBody + random() % span;
    if (random() % 64 == 0) {
      std::string got(length, '\0');
      uint32_t count = 0;
      ASSERT_EQ(0, os::read_at(handle, offset, got.data(), length, &count));
      const std::string expected = offset < model.size() ? model.substr(offset, length) : "";
      ASSERT_EQ(expected, got.substr(0, count)) << "read " << i;
      continue;
    }
    std::string bytes(length, char('a' + i % 26));
    bytes[0] = char('A' + i % 26);
    ASSERT_EQ(0, os::write_at(handle, offset, bytes.data(), length));
    if (model.size() < offset + length) model.resize(offset + length, '\0');
    model.replace(offset, length, bytes);
  }
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_EQ(model, on_disk());
}

TEST_F(WriteAheadTest, AKilledWritersBytesAreReplayedByTheNextOpenOrLock) {
  const std::string before = kHead + std::string(200, '.');
  auto writes = [](int32_t h) {
    return os::write_at(h, kBody, "AAAAAAAA", 8) == 0 && os::write_at(h, kBody + 2, "bb", 2) == 0 &&
           os::write_at(h, kBody + 100, "CCCC", 4) == 0 && os::write_at(h, kBody, "dd", 2) == 0 &&
           os::write_at(h, kBody + 200, "appended", 8) == 0;
  };
  const std::string after =
      kHead + "ddbbAAAA" + std::string(92, '.') + "CCCC" + std::string(96, '.') + "appended";

  // Replayed when the next process opens the file.
  ASSERT_EQ(0, os::close_file(open_new(before)));
  write_and_die(writes);
  EXPECT_EQ(before, on_disk()) << "nothing was flushed before the kill";
  ASSERT_TRUE(object_exists());
  int32_t handle = open_again();
  EXPECT_EQ(after, on_disk());
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_FALSE(object_exists());

  // Replayed when a process that had the file open all along is granted a lock.
  handle = open_new(before);
  write_and_die(writes);
  EXPECT_EQ(before, on_disk());
  ASSERT_EQ(0, os::lock(handle, 0, 0, 2000));
  EXPECT_EQ(after, on_disk());
  EXPECT_EQ(0, os::close_file(handle));

  // A file deleted before anyone replayed its dead writer takes the area along.
  ASSERT_EQ(0, os::close_file(open_new(before)));
  write_and_die(writes);
  const std::string object = object_path();
  ASSERT_EQ(0, ::access(object.c_str(), F_OK));
  ASSERT_EQ(0, os::delete_file(name_.c_str()));
  EXPECT_NE(0, ::access(object.c_str(), F_OK));
}

TEST_F(WriteAheadTest, ADamagedEntryIsReportedAndNothingFromItOnIsWritten) {
  ASSERT_EQ(0, os::close_file(open_new(kHead + std::string(40, '.'))));
  write_and_die([](int32_t h) {
    return os::write_at(h, kBody, "one", 3) == 0 && os::write_at(h, kBody + 10, "two", 3) == 0 &&
           os::write_at(h, kBody + 20, "three", 5) == 0;
  });
  // A stray write changes the second entry's bytes in shared memory.
  ASSERT_TRUE(stray_write(4096 + 24 + 16, 'T'));

  int32_t status = 0;
  int32_t handle = open_again(&status);
  EXPECT_EQ(TX_WRITE_AHEAD_DAMAGED, status);
  EXPECT_EQ(kHead + "one" + std::string(37, '.'), on_disk());
  handle = open_again(&status);  // reported once
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_FALSE(object_exists());
}

// A stray write into a live writer's own area is found by its own flush, and
// nothing from the changed entry on is written. The writer knows where its
// entries lie, so a stray write into an entry's head alone changes nothing
// that reaches the file: every acknowledged write lands.
TEST_F(WriteAheadTest, TheWritersOwnFlushRefusesBytesChangedInSharedMemory) {
  struct Stray {
    const char* what;
    off_t at;  // in the object
    int32_t status;
    std::string after;
  };
  const Stray strays[] = {
      {"entry bytes", 4096 + 24 + 16, TX_WRITE_AHEAD_DAMAGED, "one" + std::string(37, '.')},
      {"entry head", 4096 + 24, 0, "one.......two.......three" + std::string(15, '.')},
  };
  for (const Stray& stray : strays) {
    SCOPED_TRACE(stray.what);
    const int32_t handle = open_new(kHead + std::string(40, '.'));
    ASSERT_EQ(0, os::write_at(handle, kBody, "one", 3));
    ASSERT_EQ(0, os::write_at(handle, kBody + 10, "two", 3));
    ASSERT_EQ(0, os::write_at(handle, kBody + 20, "three", 5));
    ASSERT_TRUE(stray_write(stray.at, 'T'));
    EXPECT_EQ(stray.status, os::close_file(handle));
    EXPECT_EQ(kHead + stray.after, on_disk());
    ASSERT_EQ(0, ::unlink(name_.c_str()));
  }
}

// An area whose full flush wrote many separate pieces (a tree's nodes) is
// filled further before the next flush; one whose flush wrote one run keeps
// its size. Seen from the file's size: every piece lies past the last one.
TEST_F(WriteAheadTest, AnAreaOfScatteredPiecesFillsFurtherThanOneOfARun) {
  struct Case {
    const char* what;
    uint32_t stride;  // between the starts of successive 4 KiB pieces
    bool flushed_again;
  };
  for (const Case c : {Case{"scattered", 8192, false}, Case{"one run", 4096, true}}) {
    SCOPED_TRACE(c.what);
    const int32_t handle = open_new(kHead);
    const std::string piece(4096, 'x');
    uint32_t written = 0;
    auto file_size = [&] {
      struct stat info {};
      EXPECT_EQ(0, ::stat(name_.c_str(), &info));
      return uint64_t(info.st_size);
    };
    auto write_piece = [&] {
      return os::write_at(handle, kBody + written++ * c.stride, piece.data(), 4096);
    };
    while (file_size() == kBody) ASSERT_EQ(0, write_piece());  // the first full flush
    const uint64_t after_first = file_size();
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(0, write_piece());  // about 10 MiB more
    EXPECT_EQ(c.flushed_again, file_size() > after_first);
    ASSERT_EQ(0, os::close_file(handle));
    EXPECT_EQ(kBody + uint64_t(written - 1) * c.stride + 4096, file_size());
    ASSERT_EQ(0, ::unlink(name_.c_str()));
  }
}

// An area that grew for scattered pieces keeps its size while its flushes
// merge rewrites, even when what they write has become one run (a tree whose
// nodes are nearly all changed): going back to the first size would double
// the flushes, each writing the same places again.
TEST_F(WriteAheadTest, AnAreaKeepsItsSizeWhileItsRewritesMerge) {
  const int32_t handle = open_new(kHead);
  const std::string piece(4096, 'x');
  auto file_size = [&] {
    struct stat info {};
    EXPECT_EQ(0, ::stat(name_.c_str(), &info));
    return uint64_t(info.st_size);
  };
  // Scattered pieces until the first full flush: the area grows.
  for (uint32_t n = 0; file_size() == kBody; ++n) {
    ASSERT_EQ(0, os::write_at(handle, kBody + n * 8192, piece.data(), 4096));
  }
  // Rewrites of four neighbouring pieces: one run, merged many times over.
  uint32_t rewrites = 0;
  auto rewrite = [&] {
    const std::string text(4096, char('a' + rewrites % 26));
    return os::write_at(handle, kBody + (rewrites++ % 4) * 4096, text.data(), 4096);
  };
  const std::string scattered_flush = on_disk(kBody, 4096);
  while (on_disk(kBody, 4096) == scattered_flush) ASSERT_EQ(0, rewrite());
  // That flush wrote one run; the next ten MiB still fit in the grown area.
  const std::string merged_flush = on_disk(kBody, 4 * 4096);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(0, rewrite());
  EXPECT_TRUE(merged_flush == on_disk(kBody, 4 * 4096)) << "flushed again within 10 MiB";
  ASSERT_EQ(0, os::close_file(handle));
  EXPECT_TRUE(std::string(4096, char('a' + (rewrites - 4) % 26)) == on_disk(kBody, 4096));
}

// Bytes that a later write of the same place replaced never reach the file,
// so a stray write into them is no damage: every acknowledged write lands.
TEST_F(WriteAheadTest, AStrayWriteIntoReplacedBytesLosesNothing) {
  ASSERT_EQ(0, os::close_file(open_new(kHead + std::string(40, '.'))));
  write_and_die([](int32_t h) {
    return os::write_at(h, kBody, "one", 3) == 0 && os::write_at(h, kBody + 10, "two", 3) == 0 &&
           os::write_at(h, kBody + 10, "TWO", 3) == 0;
  });
  ASSERT_TRUE(stray_write(4096 + 24 + 16, 'x'));  // the first "two"

  int32_t status = 0;
  const int32_t handle = open_again(&status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(kHead + "one" + std::string(7, '.') + "TWO" + std::string(27, '.'), on_disk());
  EXPECT_EQ(0, os::close_file(handle));
}

// A writer whose writes land all over its file goes on from its first area
// into others, numbered higher, before it flushes. With bytes in two areas,
// its writes reach the file in the order made: flushed by itself; replayed,
// once it was killed, by the next opener; or replayed by a descriptor opened
// before the kill, when that one first writes (it takes an area only after
// every area the dead writer left is in the file, so its own write is not
// undone by a later replay of the dead writer's second area). Every place
// holds the last value written to it, also where a later area rewrote what
// an earlier one held.
TEST_F(WriteAheadTest, AWriterWithBytesInSeveralAreasLandsThemInOrder) {
  constexpr uint32_t kPieces = 2048, kStride = 8192;
  // The writer fills a first area of 32 MiB and goes on into a second.
  struct statvfs shm {};
  if (::statvfs("/dev/shm", &shm) != 0 || uint64_t(shm.f_bavail) * shm.f_frsize < (256u << 20)) {
    GTEST_SKIP() << "/dev/shm has less than 256 MiB free";
  }
  auto piece_of = [](uint32_t value) {
    const std::vector<uint32_t> words(4096 / 4, value);
    return std::string(reinterpret_cast<const char*>(words.data()), 4096);
  };
  // Write n fills piece n % kPieces with n: rewrites of scattered places.
  auto write_number = [&](int32_t h, uint32_t n) {
    return os::write_at(h, kBody + (n % kPieces) * kStride, piece_of(n).data(), 4096) == 0;
  };
  // The tail of area `area` in the object's header (64 bytes of file
  // identity, then a tail and an epoch of 8 bytes for each area).
  auto tail_of_area = [&](uint32_t area) {
    const int object = ::open(object_path().c_str(), O_RDONLY);
    uint64_t tail = 0;
    if (object >= 0 && ::pread(object, &tail, 8, off_t(64 + 16 * area)) != 8) tail = 0;
    if (object >= 0) ::close(object);
    return tail;
  };
  // Writes until the second area holds bytes, then 3000 more; false on a
  // failed write. *written: the writes made.
  auto writes = [&](int32_t h, uint32_t* written) {
    uint32_t n = 0;
    while (tail_of_area(1) == 0) {
      if (!write_number(h, n++) || n > 100000) return false;
    }
    for (uint32_t more = n + 3000; n < more; ++n) {
      if (!write_number(h, n)) return false;
    }
    *written = n;
    return tail_of_area(0) != 0;  // both areas hold bytes
  };
  enum class Way { kFlushed, kReplayedAtOpen, kReplayedAtFirstWrite };
  constexpr uint32_t kLaterValue = 0xA5A5A5A5;  // written over piece 0 afterwards
  for (const Way way : {Way::kFlushed, Way::kReplayedAtOpen, Way::kReplayedAtFirstWrite}) {
    SCOPED_TRACE(way == Way::kFlushed          ? "flushed by the writer"
                 : way == Way::kReplayedAtOpen ? "replayed at the next open"
                                               : "replayed before an older descriptor's write");
    // The count of writes, seen by the parent when a child makes them.
    void* shared = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    auto* written = static_cast<uint32_t*>(shared);
    int32_t handle = open_new(kHead);
    if (way == Way::kFlushed) {
      ASSERT_TRUE(writes(handle, written));
      ASSERT_EQ(0, os::commit(handle));
    } else if (way == Way::kReplayedAtOpen) {
      ASSERT_EQ(0, os::close_file(handle));
      write_and_die([&](int32_t h) { return writes(h, written); });
      handle = open_again();
    } else {
      write_and_die([&](int32_t h) { return writes(h, written); });
      ASSERT_EQ(0, os::write_at(handle, kBody, piece_of(kLaterValue).data(), 4096));
      ASSERT_EQ(0, os::commit(handle));
    }
    const uint32_t last = *written - 1;
    ::munmap(shared, 4);
    ASSERT_GT(last, 3u * kPieces);
    EXPECT_EQ(0, os::close_file(handle));
    for (uint32_t piece = 0; piece < kPieces; ++piece) {
      const uint32_t value = way == Way::kReplayedAtFirstWrite && piece == 0
                                 ? kLaterValue
                                 : last - (last - piece) % kPieces;
      ASSERT_TRUE(on_disk(kBody + piece * kStride, 4096) == piece_of(value)) << "piece " << piece;
    }
    EXPECT_FALSE(object_exists());
    ASSERT_EQ(0, ::unlink(name_.c_str()));
  }
}

}  // namespace
}  // namespace tarvex::test
