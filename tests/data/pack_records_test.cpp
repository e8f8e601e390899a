// PACK_RECORDS_XB: results for every buffer size, the progress callback and
// the progress byte seen by another thread, and the repair after a fault at
// any single read, write, seek or commit.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_fixture.h"
#include "platform/builtins.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

class PackTest : public DataTest {
 protected:
  // A table of `count` records whose numbers in `deleted` (1-based) are
  // deleted; returns the records that must survive, in order.
  std::vector<std::string> make_packable(const std::string& file, uint32_t count,
                                         const std::vector<uint32_t>& deleted, int32_t* handle) {
    EXPECT_EQ(0, make_table(file, count, handle));
    for (uint32_t number : deleted) {
      EXPECT_EQ(0, record_call(DELETE_RECORD_XB, *handle, static_cast<int32_t>(number)));
    }
    EXPECT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, *handle));
    std::vector<std::string> survivors;
    for (uint32_t i = 1; i <= count; ++i) {
      if (std::find(deleted.begin(), deleted.end(), i) == deleted.end()) {
        survivors.push_back(record_text(i - 1));
      }
    }
    return survivors;
  }

  // The file holds exactly `survivors`, its header says so, and it ends with
  // the end mark right after them.
  void expect_packed(const std::string& file, const std::vector<std::string>& survivors) {
    std::string bytes = read_file_bytes(file);
    std::string body;
    for (const std::string& record : survivors) body += record;
    EXPECT_EQ(hex(le32(static_cast<uint32_t>(survivors.size()))), hex(bytes.substr(4, 4)));
    EXPECT_EQ(hex(body + "\x1A"), hex(bytes.substr(97)));
  }
};

TEST_F(PackTest, KeepsEveryActiveRecordInOrderWhateverTheBufferSize) {
  const std::vector<uint32_t> deleted = {1, 2, 5, 6, 7, 11, 16, 17, 23, 24, 25};
  for (intptr_t buffer : {19, 20, 38, 57, 95, 190, 475, 1000000, 0}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer));
    std::string file = path("p" + std::to_string(buffer) + ".dbf");
    int32_t handle = 0;
    auto survivors = make_packable(file, 25, deleted, &handle);
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, buffer));
    ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
    EXPECT_EQ(survivors, records(handle));
    expect_packed(file, survivors);
    EXPECT_EQ(0, close(handle));
  }
}

TEST_F(PackTest, EdgeCases) {
  int32_t handle = 0;
  std::string file = path("a.dbf");
  auto survivors = make_packable(file, 4, {2, 3}, &handle);
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ((std::vector<std::string>{record_text(0), record_text(3)}), records(handle));
  EXPECT_EQ(0, close(handle));

  file = path("b.dbf");
  make_packable(file, 3, {1, 2, 3}, &handle);
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ(98u, read_file_bytes(file).size());
  EXPECT_EQ(0u, stat(handle).record_count);
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, handle_call(PACK_RECORDS_XB, handle));  // now empty
  EXPECT_EQ(0, close(handle));

  file = path("c.dbf");
  make_packable(file, 3, {}, &handle);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, 18));
  EXPECT_EQ(TX_PACK_BUFFER_SMALL, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ(TX_BAD_HANDLE, handle_call(PACK_RECORDS_XB, 0));
  EXPECT_EQ(0, close(handle));
}

TEST_F(PackTest, LargeRecordsGoSixAtATimeWithTheDefaultBuffer) {
  auto fields = make_fields({{"BLOB", 'C', 19999}});
  std::string file = path("big.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  ASSERT_EQ(0, open(file, &handle));
  std::vector<std::string> survivors;
  for (int i = 0; i < 10; ++i) {
    std::string record = (i % 3 == 0 ? "*" : " ") + std::string(19999, static_cast<char>('a' + i));
    ASSERT_EQ(0, add(handle, record));
    if (i % 3 != 0) survivors.push_back(record);
  }
  FaultVectors faults;
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ(2u, faults.calls(Service::kRead));  // 6 records, then 4
  EXPECT_EQ(survivors, records(handle));
  EXPECT_EQ(0, close(handle));
}

std::vector<ProgressRecord> g_progress;
void record_progress(ProgressRecord* progress) { g_progress.push_back(*progress); }

TEST_F(PackTest, ProgressCallbackGetsEachPassAndAFinalZero) {
  int32_t handle = 0;
  make_packable(path("a.dbf"), 10, {4}, &handle);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&record_progress)));
  g_progress.clear();
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  ASSERT_EQ(2u, g_progress.size());
  EXPECT_EQ(1u, g_progress[0].percent);
  EXPECT_EQ(0u, g_progress[1].percent);
  EXPECT_EQ(1u, g_progress[0].operation);
  EXPECT_EQ(handle, g_progress[0].handle);

  // Three records a pass over 9 records: 1 (0 %), 33, 66, then 0.
  g_progress.clear();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, 3 * 19));
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  std::vector<uint32_t> percents;
  for (const ProgressRecord& progress : g_progress) percents.push_back(progress.percent);
  EXPECT_EQ((std::vector<uint32_t>{1, 33, 66, 0}), percents);
  EXPECT_EQ(0u, stat(handle).progress);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, 0));
  EXPECT_EQ(0, close(handle));
}

// The callback hands each percentage to a watcher thread and waits until the
// watcher has read the progress byte through STAT_DATA_XB.
struct Watch {
  std::mutex lock;
  std::condition_variable changed;
  int32_t handle = 0;
  uint32_t asked = 0;  // percent the callback reported, +1 (0: nothing)
  bool answered = true;
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (callback percent, STAT_DATA_XB progress)
};
Watch* g_watch = nullptr;

void hand_to_watcher(ProgressRecord* progress) {
  std::unique_lock<std::mutex> hold(g_watch->lock);
  g_watch->asked = progress->percent + 1;
  g_watch->answered = false;
  g_watch->changed.notify_all();
  g_watch->changed.wait(hold, [] { return g_watch->answered; });
}

TEST_F(PackTest, AnotherThreadSeesTheProgressByte) {
  int32_t handle = 0;
  make_packable(path("a.dbf"), 40, {3, 9, 27}, &handle);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, 10 * 19));
  Watch watch;
  watch.handle = handle;
  g_watch = &watch;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::unique_lock<std::mutex> hold(watch.lock);
    while (true) {
      watch.changed.wait(hold, [&] { return watch.asked != 0 || done.load(); });
      if (watch.asked == 0) return;
      auto pack = make_pack<StatDataPack>(STAT_DATA_XB);
      pack.handle = watch.handle;
      int32_t status = CallGate(&pack);  // runs without the engine mutex
      watch.seen.emplace_back(watch.asked - 1, status == 0 ? pack.progress : 9999);
      watch.asked = 0;
      watch.answered = true;
      watch.changed.notify_all();
    }
  });
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&hand_to_watcher)));
  EXPECT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  {
    std::lock_guard<std::mutex> hold(watch.lock);
    done = true;
    watch.changed.notify_all();
  }
  watcher.join();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, 0));
  g_watch = nullptr;
  EXPECT_EQ(
      (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {25, 25}, {50, 50}, {75, 75}, {0, 0}}),
      watch.seen);
  EXPECT_EQ(0, close(handle));
}

// After a fault at any single call of the services PACK_RECORDS_XB uses, the
// file holds every active record exactly once, in order (through the same
// handle and after a reopen), and a second pack without the fault leaves
// exactly those records.
TEST_F(PackTest, AFaultAtAnySingleCallLosesAndDuplicatesNothing) {
  const std::vector<uint32_t> deleted = {2, 3, 7, 8, 9, 13, 20};
  const Service services[] = {Service::kRead, Service::kWrite, Service::kSeek, Service::kCommit};
  int runs = 0;
  for (Service service : services) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE("service " + std::to_string(static_cast<int>(service)) + " call " +
                   std::to_string(n));
      std::string file = path("f.dbf");
      std::remove(file.c_str());
      int32_t handle = 0;
      auto survivors = make_packable(file, 20, deleted, &handle);
      ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, 3 * 19));
      bool fired = false;
      int32_t status = 0;
      {
        FaultVectors faults;
        faults.fail_at(service, n, 5);
        status = handle_call(PACK_RECORDS_XB, handle);
        fired = faults.fired();
      }
      ++runs;
      if (!fired) {
        EXPECT_EQ(0, status);
        EXPECT_EQ(survivors, records(handle));
        EXPECT_EQ(0, close(handle));
        expect_packed(file, survivors);
        break;
      }
      EXPECT_EQ(5, status);
      EXPECT_EQ(survivors, active_records(handle));
      EXPECT_EQ(0, close(handle));
      ASSERT_EQ(0, open(file, &handle));
      EXPECT_EQ(survivors, active_records(handle));
      ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
      EXPECT_EQ(survivors, records(handle));
      EXPECT_EQ(0, close(handle));
      expect_packed(file, survivors);
      ASSERT_LT(n, 200u);
    }
  }
  EXPECT_GT(runs, 20);
}

// A write that lands in part and then fails, once: the records it moved
// over their own originals must not be duplicated or lost.
struct PartialWrite {
  uint32_t fail_at = 0;
  uint32_t calls = 0;
};
PartialWrite g_partial;

int32_t partial_write(int32_t handle, uint32_t* count, const void* buffer) {
  if (++g_partial.calls == g_partial.fail_at && *count > 1) {
    uint32_t half = *count / 2;
    int32_t status = builtin::write(handle, &half, buffer);
    if (status != 0) return status;
    return 5;
  }
  return builtin::write(handle, count, buffer);
}

TEST_F(PackTest, APartialWriteIsRepaired) {
  // Few deletions, so the compacted block overlaps the pass's own records.
  const std::vector<uint32_t> deleted = {2, 11};
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    std::string file = path("w.dbf");
    std::remove(file.c_str());
    int32_t handle = 0;
    auto survivors = make_packable(file, 15, deleted, &handle);
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PACK_BUFFER, 4 * 19));
    g_partial = PartialWrite{n, 0};
    ASSERT_EQ(0, set_vector(TX_VEC_WRITE, reinterpret_cast<intptr_t>(&partial_write)));
    int32_t status = handle_call(PACK_RECORDS_XB, handle);
    ASSERT_EQ(0, set_vector(TX_VEC_WRITE, 0));
    bool fired = g_partial.calls >= n;
    EXPECT_EQ(survivors, active_records(handle));
    EXPECT_EQ(0, close(handle));
    ASSERT_EQ(0, open(file, &handle));
    EXPECT_EQ(survivors, active_records(handle));
    ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
    EXPECT_EQ(0, close(handle));
    expect_packed(file, survivors);
    if (!fired) {
      EXPECT_EQ(0, status);
      break;
    }
    ASSERT_LT(n, 100u);
  }
}

}  // namespace
}  // namespace tarvex::test
