// What a host can do to the engine from other threads and from callbacks
// without making it touch freed memory: poll the codes that run without the
// mutex while another thread closes files or stops the engine; stop the
// engine while other threads wait for it; try to close a file or stop the
// engine from a progress callback. ASan and TSan (tools/run_thread_sanitizer.sh)
// run these as well.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_control.h"
#include "platform/builtins.h"
#include "robustness/people_table.h"
#include "robustness/thread_test_support.h"
#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class ThreadSafetyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(0, fuzz::install_no_op_commit());
    dir_ = path("p");
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0777));
    ASSERT_EQ(0, create_people(dir_, true));
  }

  std::string dir_;
};

// STAT_DATA_XB, STAT_INDEX_XB and STAT_HANDLE_XB on handles that another
// thread closes, and while it stops and restarts the engine: each answers 0
// or 8306 (8302 while the engine is stopped), and never reads a block that
// was freed.
TEST_F(ThreadSafetyTest, StatusPollingBesideClosesAndShutdowns) {
  std::atomic<bool> stop{false};
  std::atomic<int32_t> polled[3] = {};
  std::atomic<uint64_t> polls{0};
  std::vector<std::string> failures;
  std::thread watcher([&] {
    while (!stop.load()) {
      for (int i = 0; i < 3; ++i) {
        const int32_t handle = polled[i].load();
        if (handle == 0) continue;
        auto data = make_pack<StatDataPack>(STAT_DATA_XB);
        auto index = make_pack<StatIndexPack>(STAT_INDEX_XB);
        auto kind = make_pack<StatHandlePack>(STAT_HANDLE_XB);
        data.handle = index.handle = kind.handle = handle;
        // The plain fields a running call changes (threads_test.cpp).
        const auto got = unchecked_by_tsan([&] {
          return std::array<int32_t, 3>{i == 0 ? call(data) : call(index), call(kind),
                                        i == 0 ? call(index) : call(data)};
        });
        for (int32_t status : got) {
          if (status != 0 && status != TX_BAD_HANDLE && status != TX_WRONG_KIND &&
              status != TX_NOT_STARTED) {
            failures.push_back(std::to_string(status));
          }
        }
        ++polls;
      }
    }
  });

  for (int round = 0; round < 200; ++round) {
    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir_, &files));
    polled[0] = files.data;
    polled[1] = files.id;
    polled[2] = files.name;
    const uint64_t seen = polls.load();
    while (polls.load() < seen + 2) std::this_thread::yield();
    if (round % 2 == 0) {
      ASSERT_EQ(0, close_people(files));
    } else {
      ASSERT_EQ(0, exit_engine());  // the registry goes while it is polled
      ASSERT_EQ(0, init_engine());
      ASSERT_EQ(0, fuzz::install_no_op_commit());
    }
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " polls failed, first: " << failures[0];
}

// Replacement mutex routines that record how many threads are inside a wait
// for the engine mutex when the shutdown closes it.
std::atomic<int> g_waiting{0};
std::atomic<int> g_waiting_at_close{-1};

int32_t counting_wait(intptr_t mutex, uint32_t milliseconds) {
  ++g_waiting;
  const int32_t status = builtin::wait_mutex(mutex, milliseconds);
  --g_waiting;
  return status;
}

int32_t recording_close(intptr_t mutex) {
  g_waiting_at_close = g_waiting.load();
  return builtin::close_mutex(mutex);
}

// EXIT_XB while other threads wait for the engine mutex: the shutdown lets
// every waiter through before it closes the mutex, and a waiter that gets in
// after the shutdown finds the engine stopped (8302), never half stopped.
TEST_F(ThreadSafetyTest, ShutdownWithWaitersClosesTheMutexOnlyAfterThem) {
  ASSERT_EQ(0, set_vector(TX_VEC_WAIT_MUTEX, reinterpret_cast<intptr_t>(&counting_wait)));
  ASSERT_EQ(0, set_vector(TX_VEC_CLOSE_MUTEX, reinterpret_cast<intptr_t>(&recording_close)));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, kWaitMilliseconds));
    g_waiting_at_close = -1;
    // This thread holds the engine mutex, as a host inside a long call does.
    const intptr_t mutex = gate::mutex_handle();
    ASSERT_EQ(0, builtin::wait_mutex(mutex, 0));

    std::atomic<int32_t> exit_result{-1};
    std::thread stopper([&] {
      auto exit_pack = make_pack<PackHead>(EXIT_XB);
      exit_result = call(exit_pack);
    });
    while (g_waiting.load() < 1) std::this_thread::yield();
    constexpr int kWaiters = 3;
    std::atomic<int32_t> results[kWaiters];
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      results[i] = -1;
      waiters.emplace_back([&results, i] {
        auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
        results[i] = call(probe);
      });
      while (g_waiting.load() < i + 2) std::this_thread::yield();
    }
    ASSERT_EQ(0, builtin::release_mutex(mutex));
    stopper.join();
    for (std::thread& t : waiters) t.join();

    EXPECT_EQ(0, exit_result.load());
    for (auto& result : results) {
      EXPECT_TRUE(result.load() == 0 || result.load() == TX_NOT_STARTED) << result.load();
    }
    EXPECT_EQ(0, g_waiting_at_close.load());
    EXPECT_EQ(0, gate::mutex_handle());
    ASSERT_EQ(0, init_engine());
  }
  ASSERT_EQ(0, set_vector(TX_VEC_WAIT_MUTEX, 0));
  ASSERT_EQ(0, set_vector(TX_VEC_CLOSE_MUTEX, 0));
}

// A progress callback that tries what a host's "cancel" button might: stop
// the engine, close the files of the running operation, close its memo file.
struct CancelAttempts {
  PeopleHandles files;
  std::vector<int32_t> results;
};
CancelAttempts* g_cancel = nullptr;

void cancelling_callback(ProgressRecord* progress) {
  if (g_cancel == nullptr || progress->percent == 0) return;
  auto exit_pack = make_pack<PackHead>(EXIT_XB);
  g_cancel->results.push_back(call(exit_pack));
  auto close_index = make_pack<HandlePack>(CLOSE_INDEX_XB);
  close_index.handle = g_cancel->files.id;
  g_cancel->results.push_back(call(close_index));
  auto close_data = make_pack<HandlePack>(CLOSE_DATA_XB);
  close_data.handle = g_cancel->files.data;
  g_cancel->results.push_back(call(close_data));
  auto close_memo = make_pack<MemoFilePack>(MEMO_FILE_XB);
  close_memo.handle = g_cancel->files.data;
  close_memo.subfunction = TX_MEMO_FILE_CLOSE;
  g_cancel->results.push_back(call(close_memo));
}

TEST_F(ThreadSafetyTest, ACallbackCannotStopTheEngineOrCloseFilesInUse) {
  CancelAttempts attempts;
  ASSERT_EQ(0, open_people(dir_, &attempts.files));
  for (uint32_t n = 1; n <= 40; ++n) ASSERT_EQ(0, insert_person(attempts.files, n));
  auto remove = make_pack<AccessPack>(DELETE_RECORD_XB);
  remove.handle = attempts.files.data;
  remove.record = 7;
  ASSERT_EQ(0, call(remove));
  g_cancel = &attempts;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&cancelling_callback)));

  auto reindex = make_pack<AccessPack>(REINDEX_XB);
  reindex.handle = attempts.files.id;
  EXPECT_EQ(0, call(reindex));
  auto pack = make_pack<HandlePack>(PACK_RECORDS_XB);
  pack.handle = attempts.files.data;
  EXPECT_EQ(0, call(pack));

  g_cancel = nullptr;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, 0));
  ASSERT_FALSE(attempts.results.empty());
  for (int32_t result : attempts.results) EXPECT_EQ(TX_OPERATION_RUNNING, result);
  // Everything still open and sound; the index is rebuilt over 39 records.
  ASSERT_EQ(0, reindex_people(attempts.files));
  EXPECT_EQ("", people_consistency(attempts.files));
  EXPECT_EQ(0, close_people(attempts.files));
}

}  // namespace
}  // namespace tarvex::test
