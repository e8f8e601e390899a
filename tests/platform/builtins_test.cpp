// The built-in routines and the service helpers, called directly: mutex,
// byte-range locks, transfers, memory, environment, unique work file,
// number to text.
#include "platform/builtins.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/engine_state.h"
#include "platform/services.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// Runs work on a new thread and joins it before returning. The call therefore comes from a thread
// that never held the mutex, and its result is read only after it was written.
int32_t in_other_thread(const std::function<int32_t()>& work) {
  int32_t result = -1;
  std::thread other([&] { result = work(); });
  other.join();
  return result;
}

TEST(BuiltinMutex, RecursiveForItsOwnerBusyForOthers) {
  intptr_t mutex = 0;
  ASSERT_EQ(0, builtin::create_mutex(&mutex));
  ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));
  ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));  // recursive
  // While this thread holds the mutex, another thread asking with a zero timeout is refused at
  // once.
  EXPECT_EQ(TX_ENGINE_BUSY, in_other_thread([&] { return builtin::wait_mutex(mutex, 0); }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TX_ENGINE_BUSY, in_other_thread([&] { return builtin::wait_mutex(mutex, 30); }));
  // Checking for 25 ms rather than 30 allows for timer rounding while still showing that the wait
  // happened.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  ASSERT_EQ(0, builtin::release_mutex(mutex));
  // Taken twice and released once, the mutex is still held.
  EXPECT_EQ(TX_ENGINE_BUSY, in_other_thread([&] { return builtin::wait_mutex(mutex, 0); }));
  ASSERT_EQ(0, builtin::release_mutex(mutex));
  EXPECT_EQ(0, in_other_thread([&] {
              // 0xFFFFFFFFu is the largest uint32_t timeout; the other thread gets the mutex now
              // that this thread has released its last hold.
              int32_t got = builtin::wait_mutex(mutex, 0xFFFFFFFFu);
              // The result is 0 only if both the wait and the release succeed; otherwise it is the
              // first failing status.
              return got != 0 ? got : builtin::release_mutex(mutex);
            }));
  EXPECT_NE(0, builtin::release_mutex(mutex));  // not held: the platform's refusal
  EXPECT_EQ(0, builtin::close_mutex(mutex));
}

// The first thread to hold a built-in mutex takes it again without an atomic
// exchange until another thread wants it; both ways must exclude each other,
// also while the first way is being taken away (once per mutex, so many
// mutexes), and report a holder that ended.
TEST(BuiltinMutex, ExcludesWhileItsFirstHolderLosesItsFastWay) {
  // A fresh mutex is used each round, since the fast way is taken away only once per mutex: 200
  // mutexes, each with 300 increments per thread.
  constexpr int kMutexes = 200;
  constexpr int kRounds = 300;
  for (int round = 0; round < kMutexes; ++round) {
    intptr_t mutex = 0;
    ASSERT_EQ(0, builtin::create_mutex(&mutex));
    ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));  // this thread holds it first
    ASSERT_EQ(0, builtin::release_mutex(mutex));
    long counter = 0;  // guarded by the mutex alone
    auto add = [&] {
      for (int i = 0; i < kRounds; ++i) {
        // A failed wait or release stops this thread early, which leaves the count short so the
        // assert below reports it.
        if (builtin::wait_mutex(mutex, 0xFFFFFFFFu) != 0) return;
        const long seen = counter;
        std::this_thread::yield();  // a second holder would overwrite the count
        counter = seen + 1;
        if (builtin::release_mutex(mutex) != 0) return;
      }
    };
    std::thread other(add);
    add();
    other.join();
    // The count reaches 2 × 300 = 600 only when no increment was lost to a second holder.
    ASSERT_EQ(2L * kRounds, counter) << "mutex " << round;
    ASSERT_EQ(0, builtin::close_mutex(mutex));
  }
}

TEST(BuiltinMutex, AHolderThatEndsIsReportedWhicheverWayItTookTheMutex) {
  for (bool first_holder : {true, false}) {
    SCOPED_TRACE(first_holder ? "the first holder ends" : "a later holder ends");
    intptr_t mutex = 0;
    ASSERT_EQ(0, builtin::create_mutex(&mutex));
    // In the later-holder case this thread holds and releases first, so the ending thread is not
    // the first holder.
    if (!first_holder) {
      ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));
      ASSERT_EQ(0, builtin::release_mutex(mutex));
    }
    // The ending thread takes it twice (the second time the fast way when it
    // was the first holder) and ends holding it.
    EXPECT_EQ(0, in_other_thread([&] {
                int32_t got = builtin::wait_mutex(mutex, 0);
                if (got == 0) got = builtin::release_mutex(mutex);
                // The result is the first failing status or, failing none, the final wait's, which
                // leaves the thread ending while it holds the mutex.
                return got != 0 ? got : builtin::wait_mutex(mutex, 0);
              }));
    // The next waiter gets TX_MUTEX_ABANDONED and also holds the mutex, as the release after it
    // succeeds.
    EXPECT_EQ(TX_MUTEX_ABANDONED, builtin::wait_mutex(mutex, 30));
    ASSERT_EQ(0, builtin::release_mutex(mutex));
    EXPECT_EQ(0, builtin::wait_mutex(mutex, 0));  // reported once
    ASSERT_EQ(0, builtin::release_mutex(mutex));
    EXPECT_EQ(0, builtin::close_mutex(mutex));
  }
}

// A call that read the handle just before a shutdown closed the mutex may
// still try it: it must find it closed, and a later create makes it usable.
TEST(BuiltinMutex, AClosedMutexRefusesEveryWait) {
  intptr_t mutex = 0;
  ASSERT_EQ(0, builtin::create_mutex(&mutex));
  ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));
  EXPECT_EQ(EBUSY, builtin::close_mutex(mutex));  // held: stays usable
  ASSERT_EQ(0, builtin::release_mutex(mutex));
  ASSERT_EQ(0, builtin::close_mutex(mutex));
  // Whether this thread or another asks, and for every timeout, a closed handle answers
  // TX_NOT_STARTED.
  for (uint32_t milliseconds : {0u, 30u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TX_NOT_STARTED, builtin::wait_mutex(mutex, milliseconds)) << milliseconds;
    EXPECT_EQ(TX_NOT_STARTED,
              in_other_thread([&] { return builtin::wait_mutex(mutex, milliseconds); }));
  }
  intptr_t again = 0;
  ASSERT_EQ(0, builtin::create_mutex(&again));
  EXPECT_EQ(0, builtin::wait_mutex(again, 0));
  EXPECT_EQ(0, builtin::release_mutex(again));
  EXPECT_EQ(0, builtin::close_mutex(again));
}

class ServicesTest : public EngineTest {
 protected:
  // The content is written first so the file exists, then opened for reading and writing; a failed
  // open is recorded without stopping the test.
  int32_t open_new(const std::string& name, const std::string& content = "") {
    std::ofstream(path(name), std::ios::binary) << content;
    int32_t handle = 0;
    EXPECT_EQ(0, os::open_file(path(name).c_str(), TX_MODE_READ_WRITE, &handle));
    return handle;
  }
};

TEST_F(ServicesTest, ByteRangeLocksBelongToTheHandle) {
  int32_t first = open_new("locks", std::string(100, 'x'));
  int32_t second = 0;
  ASSERT_EQ(0, os::open_file(path("locks").c_str(), TX_MODE_READ_WRITE, &second));
  const uint32_t kShared = TX_LOCK_SHARED;
  const uint32_t kUnlock = TX_LOCK_UNLOCK;

  // The arguments are handle, flags, offset and length, so first now holds bytes 10 to 29
  // exclusively.
  ASSERT_EQ(0, os::lock(first, 0, 10, 20));
  EXPECT_EQ(EAGAIN, os::lock(second, 0, 25, 10));  // overlaps, never waits
  // Offset 0 with length 11 reaches byte 10, so even a shared lock is refused.
  EXPECT_EQ(EAGAIN, os::lock(second, kShared, 0, 11));
  EXPECT_EQ(0, os::lock(second, 0, 30, 5));  // next to it
  ASSERT_EQ(0, os::lock(first, kUnlock, 10, 20));
  EXPECT_EQ(0, os::lock(second, kShared, 10, 10));
  EXPECT_EQ(0, os::lock(first, kShared, 10, 10));              // shared with shared
  EXPECT_EQ(EAGAIN, os::lock(first, TX_LOCK_RELOCK, 10, 10));  // to exclusive: still shared
  ASSERT_EQ(0, os::lock(second, kUnlock, 10, 10));
  EXPECT_EQ(0, os::lock(first, TX_LOCK_RELOCK, 10, 10));  // now it converts
  // first now holds bytes 10 to 19 exclusively, so a shared lock on byte 15 fails.
  EXPECT_EQ(EAGAIN, os::lock(second, kShared, 15, 1));
  EXPECT_EQ(EINVAL, os::lock(first, 0, 50, 0));

  // Closing the handle gives up its locks.
  ASSERT_EQ(0, os::close_file(first));
  // Bytes 0 to 99 cover everything first held, plus bytes 30 to 34, which second already holds
  // itself.
  EXPECT_EQ(0, os::lock(second, 0, 0, 100));
  EXPECT_EQ(0, os::close_file(second));
}

intptr_t g_lock_extra = 0;
// Stands in for the lock routine: it records its extra argument and reports success without
// locking anything.
int32_t recording_lock(int32_t, uint32_t, uint32_t, uint32_t, intptr_t extra) {
  g_lock_extra = extra;
  return 0;
}

TEST_F(ServicesTest, ReplacementLockGetsSystemVariable30) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_LOCK_EXTRA, 0x5EED));
  ASSERT_EQ(0, set_vector(TX_VEC_LOCK, reinterpret_cast<intptr_t>(&recording_lock)));
  // Handle 3 was never opened here; the call reaches only the replacement, which returns 0.
  EXPECT_EQ(0, os::lock(3, 0, 0, 1));
  // os::lock passed the system variable's value as the replacement's extra argument.
  EXPECT_EQ(0x5EED, g_lock_extra);
  ASSERT_EQ(0, set_vector(TX_VEC_LOCK, 0));
}

TEST(BuiltinTransfers, ReadCarriesOnAfterAPartialTransfer) {
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  std::thread writer([&] {
    ASSERT_EQ(3, ::write(pipe_ends[1], "abc", 3));
    // The pause lets the reader see only "abc" at first, so the 6-byte read succeeds only if
    // builtin::read keeps reading after a partial transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(3, ::write(pipe_ends[1], "def", 3));
    ::close(pipe_ends[1]);
  });
  char buffer[16] = {};
  uint32_t count = 6;
  EXPECT_EQ(0, builtin::read(pipe_ends[0], &count, buffer));
  EXPECT_EQ(6u, count);
  EXPECT_EQ("abcdef", std::string(buffer, 6));
  count = 10;
  EXPECT_EQ(0, builtin::read(pipe_ends[0], &count, buffer));  // end of file
  EXPECT_EQ(0u, count);
  writer.join();
  ::close(pipe_ends[0]);
}

TEST_F(ServicesTest, PositionedTransfersAndFileSize) {
  int32_t handle = open_new("t", "0123456789");
  char got[8] = {};
  EXPECT_EQ(0, os::read_at(handle, 2, got, 3));
  EXPECT_EQ("234", std::string(got, 3));
  // Only bytes 8 and 9 remain. Without a count pointer a short read is an error; with one it
  // succeeds and reports 2.
  EXPECT_EQ(TX_SHORT_READ, os::read_at(handle, 8, got, 3));
  uint32_t count = 0;
  EXPECT_EQ(0, os::read_at(handle, 8, got, 3, &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(0, os::write_at(handle, 12, "AB", 2));  // past the end: a hole of zeros
  uint32_t position = 0;
  // Moving to offset 5 first lets the later seek show that file_size left the position where it
  // was.
  ASSERT_EQ(0, os::seek(handle, 0, 5, &position));
  uint32_t size = 0;
  EXPECT_EQ(0, os::file_size(handle, &size));
  // Bytes 12 and 13, written past the 10-byte file, make it 14 bytes long.
  EXPECT_EQ(14u, size);
  ASSERT_EQ(0, os::seek(handle, 1, 0, &position));
  EXPECT_EQ(5u, position);  // restored
  EXPECT_EQ(0, os::truncate_at(handle, 3));
  EXPECT_EQ(0, os::close_file(handle));
  EXPECT_EQ("012", read_file_bytes(path("t")));
}

// Claims 100 bytes more than were asked for, without touching the buffer.
int32_t read_claiming_too_much(int32_t, uint32_t* count, void*) {
  *count += 100;
  return 0;
}

TEST_F(ServicesTest, ReadNeverReportsMoreThanAsked) {
  ASSERT_EQ(0, set_vector(TX_VEC_READ, reinterpret_cast<intptr_t>(&read_claiming_too_much)));
  char buffer[4];
  uint32_t got = 0;
  // Handle 3 reaches only the replacement, and its inflated count is cut to the 4 bytes asked for.
  EXPECT_EQ(0, os::read(3, buffer, 4, &got));
  EXPECT_EQ(4u, got);
  ASSERT_EQ(0, set_vector(TX_VEC_READ, 0));
}

int32_t allocate_nothing(uint32_t, void**) { return 0; }
int32_t allocate_failing(uint32_t, void**) { return 1234; }

TEST_F(ServicesTest, AllocationRulesAndMemoryCounters) {
  // The low 16 bits count allocations and the high 16 bits count releases, as the steps of 1 and
  // 0x10000 below show.
  auto counters = [] { return static_cast<uint32_t>(sysvar(TX_SYSVAR_MEMORY_COUNTERS)); };
  uint32_t before = counters();
  void* block = nullptr;
  ASSERT_EQ(0, os::allocate(64, &block));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, static_cast<uint8_t*>(block)[i]);
  EXPECT_EQ(before + 1, counters());
  ASSERT_EQ(0, os::release(block));
  EXPECT_EQ(before + 1 + 0x10000, counters());
  // Releasing null succeeds and moves neither half.
  ASSERT_EQ(0, os::release(nullptr));
  EXPECT_EQ(before + 1 + 0x10000, counters());

  // One replacement returns success without a block and the other fails; both become TX_NO_MEMORY,
  // with the block left null and nothing counted.
  for (auto routine : {&allocate_nothing, &allocate_failing}) {
    ASSERT_EQ(0, set_vector(TX_VEC_ALLOCATE, reinterpret_cast<intptr_t>(routine)));
    block = nullptr;
    EXPECT_EQ(TX_NO_MEMORY, os::allocate(64, &block));
    EXPECT_EQ(nullptr, block);
  }
  ASSERT_EQ(0, set_vector(TX_VEC_ALLOCATE, 0));
  EXPECT_EQ(before + 1 + 0x10000, counters());

  // Each half wraps on its own.
  for (int i = 0; i < 0x10000; ++i) count_allocation();
  // 65536 counts bring the low half full circle, so the total is unchanged and nothing carried
  // into the release half.
  EXPECT_EQ(before + 1 + 0x10000, counters());
}

// TMP takes precedence over TMPDIR; with neither set the call fails with ENOENT.
TEST(BuiltinTempDirectory, TmpThenTmpdir) {
  char buffer[256];
  {
    ScopedEnv tmp("TMP", "/from/tmp");
    ScopedEnv tmpdir("TMPDIR", "/from/tmpdir");
    ASSERT_EQ(0, builtin::temp_directory(buffer));
    EXPECT_STREQ("/from/tmp", buffer);
  }
  {
    ScopedEnv tmp("TMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", "/from/tmpdir");
    ASSERT_EQ(0, builtin::temp_directory(buffer));
    EXPECT_STREQ("/from/tmpdir", buffer);
  }
  {
    ScopedEnv tmp("TMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(ENOENT, builtin::temp_directory(buffer));
  }
  {
    // 256 characters plus the terminator would not fit the 256-byte buffer.
    std::string long_name(256, 'x');
    ScopedEnv tmp("TMP", long_name.c_str());
    EXPECT_EQ(ENAMETOOLONG, builtin::temp_directory(buffer));
  }
}

TEST(BuiltinSystem, InformationAndDateTime) {
  uint32_t version = 0, ticks = 0, max_path = 0, component = 0;
  ASSERT_EQ(0, builtin::system_info(&version, &ticks, &max_path, &component));
  EXPECT_EQ(3u, version >> 16);
  EXPECT_GT(version & 0xFFFF, 0u);
  EXPECT_EQ(260u, max_path);
  EXPECT_GE(component, 12u);

  uint32_t time = 0, date = 0, weekday = 0, extra = 0;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ASSERT_EQ(0, builtin::date_time(&time, &date, &weekday, &extra));
  // The date packs the year in its low 16 bits and the month in bits 16 to 23, as fixed_time below
  // also does.
  EXPECT_EQ(static_cast<uint32_t>(local.tm_year + 1900), date & 0xFFFF);
  EXPECT_EQ(static_cast<uint32_t>(local.tm_mon + 1), (date >> 16) & 0xFF);
  EXPECT_LE(time & 0xFF, 23u);
  EXPECT_LE((time >> 8) & 0xFF, 59u);
  // The top byte holds milliseconds divided by four, as fixed_time packs them, so it is at most
  // 999 / 4 = 249.
  EXPECT_LT(time >> 24, 250u);
  EXPECT_LE(weekday, 6u);
}

// A value wider than its field keeps its last width − 1 characters after a "%", so 123456 in width
// 4 gives "%456". In radix 16 a negative prints as its 32-bit pattern, while radix 10 keeps the
// sign.
TEST(NumberToText, RightAlignedWithOverflowMark) {
  const struct {
    int32_t value;
    int width;
    int radix;
    const char* text;
  } cases[] = {
      {int32_t(0x8E05217Du), 8, 16, "8E05217D"},
      {255, 4, 16, "  FF"},
      {-1, 8, 16, "FFFFFFFF"},
      {42, 5, 10, "   42"},
      {-42, 5, 10, "  -42"},
      {0, 3, 10, "  0"},
      {123456, 4, 10, "%456"},
      {-123, 3, 10, "%23"},
      {5, 4, 2, " 101"},
  };
  for (const auto& c : cases) {
    char out[16];
    os::number_to_text(c.value, c.width, c.radix, out);
    EXPECT_STREQ(c.text, out) << c.value << " radix " << c.radix;
  }
}

// 14:05:33.500 on every call.
int32_t fixed_time(uint32_t* time, uint32_t* date, uint32_t* weekday, uint32_t*) {
  *time = 14 | 5 << 8 | 33 << 16 | (500 / 4) << 24;
  *date = 2024 | 6 << 16 | 1 << 24;
  *weekday = 6;
  return 0;
}

TEST_F(ServicesTest, UniqueWorkFilesAreNamedFromTheTime) {
  ASSERT_EQ(0, set_vector(TX_VEC_DATE_TIME, reinterpret_cast<intptr_t>(&fixed_time)));
  char first[300];
  // Each buffer starts as the test directory with a trailing slash, and the call writes the new
  // name in place after it.
  std::snprintf(first, sizeof first, "%s/", dir().c_str());
  char second[300];
  std::snprintf(second, sizeof second, "%s/", dir().c_str());
  char third[300];
  std::snprintf(third, sizeof third, "%s/", dir().c_str());
  EXPECT_EQ(0, os::create_unique_work_file(first));
  EXPECT_EQ(path("8E05217D"), first);
  EXPECT_EQ(0, os::create_unique_work_file(second));  // same quarter millisecond
  EXPECT_EQ(path("9E05217D"), second);
  EXPECT_EQ(TX_FILE_EXISTS, os::create_unique_work_file(third));
  ASSERT_EQ(0, set_vector(TX_VEC_DATE_TIME, 0));

  struct stat info {};
  ASSERT_EQ(0, stat(first, &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);  // it holds keys of the user's data
  // The file is created empty.
  EXPECT_EQ(0, info.st_size);
}

TEST_F(ServicesTest, UniqueWorkFileWithoutADirectoryEndStartsTheBuffer) {
  ASSERT_EQ(0, set_vector(TX_VEC_DATE_TIME, reinterpret_cast<intptr_t>(&fixed_time)));
  char buffer[300];
  std::memset(buffer, 'd', sizeof buffer);  // no end within the maximum path
  std::string home = std::filesystem::current_path();
  // With no directory end, the name lands at the start of the buffer and the file goes into the
  // current directory. That is why the test changes into its own directory here and changes back
  // at the end.
  ASSERT_EQ(0, chdir(dir().c_str()));
  EXPECT_EQ(0, os::create_unique_work_file(buffer));
  EXPECT_STREQ("8E05217D", buffer);
  EXPECT_TRUE(file_exists(path("8E05217D")));
  ASSERT_EQ(0, set_vector(TX_VEC_DATE_TIME, 0));
  ASSERT_EQ(0, chdir(home.c_str()));
}

}  // namespace
}  // namespace tarvex::test
