// The CallGate's protocol: code range, the pre-start path of SET_VECTORS_XB,
// mutex creation on first use, the start-up check, status clearing and the
// dispatch table.
#include <gtest/gtest.h>

#include <thread>

#include "core/engine_control.h"
#include "platform/builtins.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// Leaves the engine stopped with no mutex: a start-up and a shutdown.
void stop_without_mutex() {
  ASSERT_EQ(0, init_engine());
  ASSERT_EQ(0, exit_engine());
  ASSERT_EQ(0, gate::mutex_handle());
}

// True when another thread can take the engine mutex at once.
bool mutex_free_for_others() {
  bool free = false;
  std::thread other([&] {
    intptr_t m = gate::mutex_handle();
    if (builtin::wait_mutex(m, 0) == 0) {
      free = true;
      (void)builtin::release_mutex(m);
    }
  });
  other.join();
  return free;
}

class CallGateStoppedTest : public TempDirTest {
 protected:
  void SetUp() override { stop_without_mutex(); }
};

TEST_F(CallGateStoppedTest, CodesOutOfRangeFailWithoutCreatingTheMutex) {
  for (uint32_t code : {0u, 102u, 0xFFFFFFFFu}) {
    PackHead pack{static_cast<int32_t>(code), 77};
    EXPECT_EQ(TX_BAD_FUNCTION, CallGate(&pack)) << code;
    EXPECT_EQ(TX_BAD_FUNCTION, pack.status) << code;
  }
  EXPECT_EQ(0, gate::mutex_handle());
}

TEST_F(CallGateStoppedTest, CodesBeforeStartUpFailWithNotStartedAndReleaseTheMutex) {
  for (int32_t code :
       {3, int{GET_RECORD_XB}, int{EXIT_XB}, int{PROBE_ENGINE_XB}, int{QUERY_SYSVARS_XB}}) {
    PackHead pack{code, 0};
    EXPECT_EQ(TX_NOT_STARTED, CallGate(&pack)) << code;
    EXPECT_EQ(TX_NOT_STARTED, pack.status) << code;
  }
  // The first of them created the mutex; none of them kept it.
  EXPECT_NE(0, gate::mutex_handle());
  EXPECT_TRUE(mutex_free_for_others());
  // The next shutdown closes that mutex.
  ASSERT_EQ(0, init_engine());
  ASSERT_EQ(0, exit_engine());
  EXPECT_EQ(0, gate::mutex_handle());
}

TEST_F(CallGateStoppedTest, SetVectorsBeforeStartUpNeedsNoMutexAndLasts) {
  auto routine = reinterpret_cast<intptr_t>(&builtin::commit);
  intptr_t old = -1;
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, routine, &old));
  EXPECT_EQ(0, old);
  EXPECT_EQ(0, gate::mutex_handle());
  ASSERT_EQ(0, init_engine());
  EXPECT_EQ(routine, query_vector(TX_VEC_COMMIT));
  EXPECT_EQ(0, set_vector(TX_VEC_COMMIT, 0));
  ASSERT_EQ(0, exit_engine());
}

TEST_F(CallGateStoppedTest, ReservedCodeIsNotStartedBeforeAndBadFunctionAfter) {
  PackHead pack{3, 0};
  EXPECT_EQ(TX_NOT_STARTED, CallGate(&pack));
  ASSERT_EQ(0, init_engine());
  for (int32_t code : {3, 5, 9, 15, 19, 28, 29, 38, 39, 48, 49, 55, 58, 78, 79}) {
    PackHead reserved{code, 0};
    EXPECT_EQ(TX_BAD_FUNCTION, CallGate(&reserved)) << code;
    EXPECT_EQ(TX_BAD_FUNCTION, reserved.status) << code;
  }
  ASSERT_EQ(0, exit_engine());
}

int32_t g_create_mutex_failures = 0;
int32_t failing_create_mutex(intptr_t* mutex) {
  if (g_create_mutex_failures > 0) {
    --g_create_mutex_failures;
    return 12;
  }
  return builtin::create_mutex(mutex);
}

TEST_F(CallGateStoppedTest, FailedMutexCreationStopsTheCallAndIsTriedAgain) {
  g_create_mutex_failures = 1;
  ASSERT_EQ(0, set_vector(TX_VEC_CREATE_MUTEX, reinterpret_cast<intptr_t>(&failing_create_mutex)));
  InitPack out{};
  EXPECT_EQ(12, init_engine(1030, &out));
  EXPECT_EQ(12, out.status);
  EXPECT_EQ(0u, out.engine_version);  // INIT_XB did not run
  EXPECT_TRUE(gate::pre_start());
  EXPECT_EQ(0, init_engine());
  EXPECT_EQ(0, set_vector(TX_VEC_CREATE_MUTEX, 0));
  ASSERT_EQ(0, exit_engine());
}

int32_t abandoned_wait(intptr_t, uint32_t) { return TX_MUTEX_ABANDONED; }

// A wait that took the mutex over from an owner that died reports 105 with
// the mutex held, as the platform's own waits do.
int32_t wait_taking_over(intptr_t mutex, uint32_t milliseconds) {
  const int32_t status = builtin::wait_mutex(mutex, milliseconds);
  return status == 0 ? TX_MUTEX_ABANDONED : status;
}

class CallGateTest : public EngineTest {};

TEST_F(CallGateTest, MutexTakenOverFromADeadOwnerIsReleasedAgain) {
  ASSERT_EQ(0, set_vector(TX_VEC_WAIT_MUTEX, reinterpret_cast<intptr_t>(&wait_taking_over)));
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(TX_MUTEX_ABANDONED, call(probe));
  EXPECT_TRUE(mutex_free_for_others());
  intptr_t builtin_wait = 0;
  gate::exchange_vector(TX_VEC_WAIT_MUTEX, &builtin_wait);
  EXPECT_EQ(0, call(probe));
}

TEST_F(CallGateTest, FailedMutexWaitRunsNothing) {
  ASSERT_EQ(0, set_vector(TX_VEC_WAIT_MUTEX, reinterpret_cast<intptr_t>(&abandoned_wait)));
  auto pack = make_pack<SysvarPack>(SET_SYSVARS_XB);
  pack.item = TX_SYSVAR_SKIP_BYTE;
  pack.value = '*';
  EXPECT_EQ(TX_MUTEX_ABANDONED, call(pack));
  EXPECT_EQ(TX_MUTEX_ABANDONED, pack.status);
  EXPECT_EQ(0, query_sysvar(TX_SYSVAR_SKIP_BYTE));  // outside the mutex: still answers
  // The vector can only be put back through a mutex-taking code: directly.
  intptr_t builtin_wait = 0;
  gate::exchange_vector(TX_VEC_WAIT_MUTEX, &builtin_wait);
}

TEST_F(CallGateTest, StatusFieldIsClearedExceptForLastError) {
  auto query = make_pack<SysvarPack>(QUERY_SYSVARS_XB);
  query.status = 4321;
  query.item = TX_SYSVAR_999;
  EXPECT_EQ(0, call(query));
  EXPECT_EQ(0, query.status);
  EXPECT_EQ(999, query.value);

  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  probe.status = -1;
  EXPECT_EQ(0, call(probe));
  EXPECT_EQ(0, probe.status);
}

int32_t g_last_error_input = 0;
int32_t recording_last_error(int32_t status, uint32_t* d1, uint32_t* d2, uint32_t* d3) {
  g_last_error_input = status;
  *d1 = 7;
  *d2 = 8;
  *d3 = 9;
  return 0;
}
int32_t failing_last_error(int32_t, uint32_t* d1, uint32_t*, uint32_t*) {
  *d1 = 7;  // ignored: the routine failed
  return 4242;
}

TEST_F(CallGateTest, LastErrorReadsTheStatusFieldAsInput) {
  ASSERT_EQ(0, set_vector(TX_VEC_LAST_ERROR, reinterpret_cast<intptr_t>(&recording_last_error)));
  auto pack = make_pack<LastErrorPack>(QUERY_LAST_ERROR_XB);
  pack.status = 555;
  EXPECT_EQ(0, call(pack));
  EXPECT_EQ(555, g_last_error_input);
  EXPECT_EQ(0, pack.status);
  EXPECT_EQ(7u, pack.detail1);
  EXPECT_EQ(9u, pack.detail3);

  ASSERT_EQ(0, set_vector(TX_VEC_LAST_ERROR, reinterpret_cast<intptr_t>(&failing_last_error)));
  pack = make_pack<LastErrorPack>(QUERY_LAST_ERROR_XB);
  EXPECT_EQ(0, call(pack));  // the code itself never fails
  EXPECT_EQ(4242, pack.status);
  EXPECT_EQ(0u, pack.detail1);
  ASSERT_EQ(0, set_vector(TX_VEC_LAST_ERROR, 0));
}

TEST_F(CallGateTest, LastErrorReportsTheCallersOwnErrno) {
  auto open = make_pack<FilePack>(OPEN_FILE_XB);
  std::string missing = path("missing");
  open.name = missing.c_str();
  ASSERT_EQ(2, call(open));
  auto pack = make_pack<LastErrorPack>(QUERY_LAST_ERROR_XB);
  EXPECT_EQ(0, call(pack));
  EXPECT_EQ(2, pack.status);
  EXPECT_EQ(0u, pack.detail1);
  EXPECT_EQ(0u, pack.detail2);
  EXPECT_EQ(0u, pack.detail3);
}

TEST_F(CallGateTest, AfterShutdownEveryCodeButStartUpIsRefused) {
  ASSERT_EQ(0, exit_engine());
  EXPECT_EQ(TX_NOT_STARTED, exit_engine());  // the gate refuses a second EXIT_XB
  auto pack = make_pack<SysvarPack>(QUERY_SYSVARS_XB);
  EXPECT_EQ(TX_NOT_STARTED, call(pack));
  EXPECT_NE(0, gate::mutex_handle());
  EXPECT_TRUE(mutex_free_for_others());
  ASSERT_EQ(0, init_engine());  // TearDown stops it again
}

}  // namespace
}  // namespace tarvex::test
