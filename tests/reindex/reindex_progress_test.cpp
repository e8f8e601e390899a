// Progress of a rebuild: the callback's exact values, and another thread
// watching the progress byte through STAT_INDEX_XB while the rebuild holds
// the engine mutex.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "reindex_fixture.h"

namespace tarvex::test {
namespace {

uint32_t progress_byte(int32_t handle) {
  auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat.handle = handle;
  if (CallGate(&stat) != 0) return 0xFFFFFFFF;
  return stat.progress & 0xFF;
}

struct Seen {
  std::vector<uint32_t> percents;
  std::vector<uint32_t> bytes;  // the progress byte during each call
  int32_t handle = 0;
  uint32_t operation = 0xFF;
};
Seen seen;

void record_progress(ProgressRecord* p) {
  seen.percents.push_back(p->percent);
  seen.bytes.push_back(progress_byte(p->handle));
  seen.handle = p->handle;
  seen.operation = p->operation;
}

class ProgressTest : public ReindexTest {
 protected:
  // 500 records of 100 bytes at the smallest buffer: reads of 160 records,
  // runs of 480 slots (two runs), 17 leaves (E = 500 div 31 = 16), one
  // level above them.
  void make() {
    create_data(8, 91);
    for (uint32_t i = 0; i < 500; ++i) add(key8((i * 7919) % 10007));
    create_index();
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  }
};

TEST_F(ProgressTest, CallbackSeesExactlyTheListedValues) {
  make();
  seen = Seen();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&record_progress)));
  ASSERT_EQ(0, reindex());

  std::vector<uint32_t> expected = {6, 12, 18};  // after reads 1 to 3 of 4
  // One call per key: 20 + max(1, 69 * leaves completed div 16).
  expected.insert(expected.end(), 30, 21);
  for (uint32_t percent : {24, 28, 32, 37, 41, 45, 50, 54, 58, 63, 67, 71, 76, 80, 84}) {
    expected.insert(expected.end(), 31, percent);
  }
  expected.insert(expected.end(), 5, 89);
  // One call per child c = 1..17 and once more for c = 18:
  // min(99, 90 + max(1, 9 * c div 16)).
  for (uint32_t percent :
       {91, 91, 91, 92, 92, 93, 93, 94, 95, 95, 96, 96, 97, 97, 98, 99, 99, 99}) {
    expected.push_back(percent);
  }
  expected.push_back(0);
  EXPECT_EQ(expected, seen.percents);
  EXPECT_EQ(expected, seen.bytes) << "the progress byte differs from the callback's value";
  EXPECT_EQ(index_handle_, seen.handle);
  EXPECT_EQ(0u, seen.operation);
  EXPECT_EQ(0u, progress_byte(index_handle_));
  EXPECT_EQ("", check());
}

TEST_F(ProgressTest, FailedRebuildEndsWithZero) {
  make();
  seen = Seen();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&record_progress)));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_BUILD, 0));
  EXPECT_EQ(1, reindex());
  EXPECT_EQ(std::vector<uint32_t>{0}, seen.percents);
  EXPECT_EQ(0u, progress_byte(index_handle_));
  // A handle that is no index: the callback still gets its last call.
  seen = Seen();
  std::vector<int32_t> statuses;
  EXPECT_EQ(1, reindex({data_handle_}, &statuses));
  EXPECT_EQ(TX_WRONG_KIND, statuses[0]);
  EXPECT_EQ(std::vector<uint32_t>{0}, seen.percents);
}

// The watcher and the rebuild take turns: at every new percent the callback
// (holding the engine mutex) waits until the watcher has read that value
// through STAT_INDEX_XB, so a STAT_INDEX_XB that blocked would stall the
// rebuild and fail the wait.
std::atomic<uint32_t> last_read{0xFFFFFFFF};
std::atomic<bool> stalled{false};
uint32_t last_percent = 0xFFFFFFFF;

void wait_for_watcher(ProgressRecord* p) {
  if (p->percent == last_percent) return;
  last_percent = p->percent;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (last_read.load() != p->percent) {
    if (std::chrono::steady_clock::now() > deadline) {
      stalled = true;
      return;
    }
    std::this_thread::yield();
  }
}

TEST_F(ProgressTest, AnotherThreadSeesTheByteRiseAndReturnToZero) {
  make();
  last_read = 0xFFFFFFFF;
  stalled = false;
  last_percent = 0xFFFFFFFF;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&wait_for_watcher)));
  std::atomic<bool> done{false};
  std::vector<uint32_t> watched;
  std::thread watcher([&] {
    for (;;) {
      const bool finished = done.load();
      const uint32_t byte = progress_byte(index_handle_);
      if (watched.empty() || watched.back() != byte) watched.push_back(byte);
      last_read = byte;
      if (finished) return;
    }
  });
  EXPECT_EQ(0, reindex());
  done = true;
  watcher.join();
  EXPECT_FALSE(stalled.load()) << "STAT_INDEX_XB did not answer while the rebuild ran";
  ASSERT_FALSE(watched.empty());
  EXPECT_EQ(0u, watched.back());
  // Rising from the first nonzero value to 99, then 0.
  size_t first = 0;
  while (first < watched.size() && watched[first] == 0) ++first;
  ASSERT_LT(first + 2, watched.size());
  for (size_t i = first + 1; i + 1 < watched.size(); ++i) {
    EXPECT_LT(watched[i - 1], watched[i]) << "at " << i;
  }
  // Every value the callback was given was read by the watcher.
  for (uint32_t percent : {6,  12, 18, 21, 24, 28, 32, 37, 41, 45, 50, 54, 58, 63, 67,
                           71, 76, 80, 84, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99}) {
    EXPECT_NE(watched.end(), std::find(watched.begin(), watched.end(), percent)) << percent;
  }
}

}  // namespace
}  // namespace tarvex::test
