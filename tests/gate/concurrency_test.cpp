// Two host threads: one holds the engine mutex inside a call (blocked in a
// replacement seek routine), the other calls the gate meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/engine_control.h"
#include "platform/builtins.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// Holds a thread inside the engine until released.
class Gatekeeper {
 public:
  // Called from inside the seek routine while the engine mutex is held. It marks the thread as
  // inside, wakes wait_until_inside, then blocks until release().
  void hold() {
    std::unique_lock<std::mutex> guard(lock_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(guard, [this] { return released_; });
  }
  // The predicate also covers the case where hold() ran before this wait began.
  void wait_until_inside() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return inside_; });
  }
  // released_ is never reset. A Gatekeeper therefore lets through only one hold and then stays
  // open.
  void release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool released_ = false;
};

// Each test gets a created, opened file to seek on. TearDown closes it before the engine is
// stopped.
class ConcurrencyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto create = make_pack<FilePack>(CREATE_FILE_XB);
    name_ = path("busy");
    create.name = name_.c_str();
    ASSERT_EQ(0, call(create));
    auto open = make_pack<FilePack>(OPEN_FILE_XB);
    open.name = name_.c_str();
    ASSERT_EQ(0, call(open));
    handle_ = open.handle;
  }
  void TearDown() override {
    auto close = make_pack<FilePack>(CLOSE_FILE_XB);
    close.handle = handle_;
    EXPECT_EQ(0, call(close));
    EngineTest::TearDown();
  }

  // Starts a thread whose SEEK_FILE_XB stops inside the engine, holding the
  // mutex, until keeper.release().
  std::thread start_busy_thread(FaultVectors& faults, Gatekeeper& keeper,
                                std::atomic<int32_t>& result) {
    // The hook runs inside the engine's seek call, so the busy thread blocks there with the mutex
    // taken.
    faults.on_call(Service::kSeek, [&keeper] { keeper.hold(); });
    std::thread busy([this, &result] {
      auto seek = make_pack<FilePack>(SEEK_FILE_XB);
      seek.handle = handle_;
      result = call(seek);
    });
    // Once this returns, the busy thread is inside the engine holding the mutex.
    keeper.wait_until_inside();
    // Removing the hook makes later seeks, in this or other tests, run without blocking.
    faults.on_call(Service::kSeek, nullptr);
    return busy;
  }

  std::string name_;
  int32_t handle_ = 0;
};

TEST_F(ConcurrencyTest, BusyEngineAnswersAtOnceWithoutWaiting) {
  // A wait limit of 0 means a caller facing a held mutex gets TX_ENGINE_BUSY at once.
  ASSERT_EQ(0, query_sysvar(TX_SYSVAR_MUTEX_WAIT_MS));
  FaultVectors faults;
  Gatekeeper keeper;
  std::atomic<int32_t> busy_result{-1};
  std::thread busy = start_busy_thread(faults, keeper, busy_result);

  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(TX_ENGINE_BUSY, call(probe));
  EXPECT_EQ(TX_ENGINE_BUSY, probe.status);
  intptr_t old = 0;
  EXPECT_EQ(TX_ENGINE_BUSY, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*', &old));
  auto close = make_pack<FilePack>(CLOSE_FILE_XB);
  close.handle = handle_;
  // Probe, set-sysvar and close all need the mutex, so each is refused while the seek holds it.
  EXPECT_EQ(TX_ENGINE_BUSY, call(close));

  // The eight codes outside the mutex-required set still answer.
  EXPECT_EQ(0, query_sysvar(TX_SYSVAR_SKIP_BYTE));  // and nothing changed
  EXPECT_NE(0, query_vector(TX_VEC_SEEK));
  auto memory = make_pack<MemoryPack>(QUERY_MEMORY_XB);
  EXPECT_EQ(0, call(memory));
  auto stat = make_pack<StatHandlePack>(STAT_HANDLE_XB);
  stat.handle = handle_;
  EXPECT_EQ(0, call(stat));
  EXPECT_EQ(-1, stat.kind);
  auto last_error = make_pack<LastErrorPack>(QUERY_LAST_ERROR_XB);
  EXPECT_EQ(0, call(last_error));
  auto remote = make_pack<RemotePack>(CHECK_REMOTE_XB);
  remote.handle_or_drive = handle_;
  EXPECT_EQ(0, call(remote));
  for (int32_t code : {int{STAT_DATA_XB}, int{STAT_INDEX_XB}}) {
    auto head = make_pack<HandlePack>(code);  // an unknown handle: not a busy answer
    head.handle = handle_;
    // These handles are unknown to those codes, so only "not busy" is checked, not success.
    EXPECT_NE(TX_ENGINE_BUSY, CallGate(&head)) << code;
  }

  keeper.release();
  busy.join();
  EXPECT_EQ(0, busy_result.load());
  // A probe that now succeeds shows the seek released the mutex on its way out.
  EXPECT_EQ(0, call(probe));
}

TEST_F(ConcurrencyTest, WaitLimitLetsASecondCallerWaitForTheFirst) {
  // With a 10 s limit, the probe waits for the mutex instead of giving up.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, 10000));
  FaultVectors faults;
  Gatekeeper keeper;
  std::atomic<int32_t> busy_result{-1};
  std::thread busy = start_busy_thread(faults, keeper, busy_result);

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    // The 50 ms delay makes sure the probe is already waiting before the seek is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    keeper.release();
  });
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(0, call(probe));
  EXPECT_TRUE(released.load());  // the probe got in only after the seek was let go
  releaser.join();
  busy.join();
  EXPECT_EQ(0, busy_result.load());
}

TEST_F(ConcurrencyTest, WaitLimitRunsOut) {
  // The seek is not released until after the probe returns, so a 30 ms limit always runs out.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, 30));
  FaultVectors faults;
  Gatekeeper keeper;
  std::atomic<int32_t> busy_result{-1};
  std::thread busy = start_busy_thread(faults, keeper, busy_result);
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(TX_ENGINE_BUSY, call(probe));
  keeper.release();
  busy.join();
  EXPECT_EQ(0, busy_result.load());
}

// The nested probe comes from the thread already holding the mutex and succeeds. This shows the
// mutex can be taken again by its owner.
TEST_F(ConcurrencyTest, TheThreadInsideTheEngineMayCallItAgain) {
  FaultVectors faults;
  int32_t nested = -1;
  faults.on_call(Service::kSeek, [&nested] {
    auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
    nested = call(probe);
  });
  auto seek = make_pack<FilePack>(SEEK_FILE_XB);
  seek.handle = handle_;
  EXPECT_EQ(0, call(seek));
  EXPECT_EQ(0, nested);
  faults.on_call(Service::kSeek, nullptr);
  EXPECT_EQ(0, call(seek));  // the mutex was released as often as taken
}

TEST_F(ConcurrencyTest, AbandonedMutexIsReportedOnceAndRecovered) {
  // The thread takes the mutex with no wait and ends without releasing it.
  std::thread dying([] { ASSERT_EQ(0, builtin::wait_mutex(gate::mutex_handle(), 0)); });
  dying.join();  // ends while holding the engine mutex
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(TX_MUTEX_ABANDONED, call(probe));
  // After one TX_MUTEX_ABANDONED report, the mutex has been released, and the next call runs
  // normally.
  EXPECT_EQ(0, call(probe));
}

}  // namespace
}  // namespace tarvex::test
