// INIT_XB, EXIT_XB, the exit routine, system variables and vectors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>

#include "core/engine_state.h"
#include "core/engine_control.h"
#include "platform/builtins.h"
#include "platform/services.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// The memory-counters variable holds two 16-bit counts, with allocations in the low half and
// releases in the high half, so 0x00030005 reads as 5 allocations and 3 releases; only the low 16
// bits of each count are seen.
uint32_t allocations() { return static_cast<uint32_t>(sysvar(TX_SYSVAR_MEMORY_COUNTERS)) & 0xFFFF; }
uint32_t releases() { return static_cast<uint32_t>(sysvar(TX_SYSVAR_MEMORY_COUNTERS)) >> 16; }

// System variables 22 to 25 are reserved: no name, always 0, read-only.
constexpr uint32_t kReservedFirst = TX_SYSVAR_KEY_COMPILE + 1;
// Both bounds are inclusive: the read-only loop starts at the first one, and the defaults table
// checks both ends.
constexpr uint32_t kReservedLast = TX_SYSVAR_MEMORY_COUNTERS - 1;

// Tests that stop the engine start it again before returning, since teardown expects a running
// engine to stop.
class StartupTest : public EngineTest {};

// The engine is stopped first so INIT_XB can run again with an output pack; the first argument
// asks for 1030 handles.
TEST_F(StartupTest, InitReportsVersionsAndTheExitRoutine) {
  ASSERT_EQ(0, exit_engine());
  InitPack out{};
  // A non-zero value placed beforehand shows that start-up overwrites the field rather than
  // leaving it.
  out.engine_version = 77;
  ASSERT_EQ(0, init_engine(1030, &out));
  EXPECT_EQ(2110u, out.engine_version);
  EXPECT_EQ(5u, out.engine_revision);
  EXPECT_NE(nullptr, out.exit_routine);
  utsname names{};
  ASSERT_EQ(0, uname(&names));
  unsigned major = 0, minor = 0;
  ASSERT_EQ(2, std::sscanf(names.release, "%u.%u", &major, &minor));
  // The platform version is the kernel release's major number times 100 plus its minor, so release
  // 6.8 gives 608.
  EXPECT_EQ(major * 100 + minor, out.platform_version);
  EXPECT_EQ(3u, platform_info().kind);
  EXPECT_EQ(260u, platform_info().max_path);
}

TEST_F(StartupTest, SystemVariablesStartAtTheirDefaults) {
  struct Default {
    uint32_t item;
    intptr_t value;
  };
  // Each entry pairs an item with its value right after start-up; for ranges, only the first and
  // last members are listed. The memo extension packs its three characters low byte first, and
  // both largest offsets are 0x7FEFFFFF.
  const Default defaults[] = {
      {TX_SYSVAR_TABLE, reinterpret_cast<intptr_t>(sysvar_table())},
      {TX_SYSVAR_COMPARE_FIRST + 6, 0},  // sort ids 7 to 19: no built-in routine
      {TX_SYSVAR_COMPARE_LAST, 0},
      {kReservedFirst, 0},
      {kReservedLast, 0},
      {TX_SYSVAR_999, 999},
      {TX_SYSVAR_MAX_HANDLES, 1024},
      {TX_SYSVAR_LOCK_EXTRA, 0},
      {TX_SYSVAR_MUTEX_WAIT_MS, 0},
      {TX_SYSVAR_PACK_BUFFER, 0},
      {TX_SYSVAR_REINDEX_BUFFER, 0},
      {TX_SYSVAR_REINDEX_FILL, 100},
      {TX_SYSVAR_WORK_DIRECTORY, 0},
      {TX_SYSVAR_SKIP_BYTE, 0},
      {TX_SYSVAR_HEADER_EACH_PACK, 0},
      {TX_SYSVAR_MEMO_BLOCK_SIZE, 512},
      {TX_SYSVAR_MEMO_EXTENSION, 'D' | 'B' << 8 | 'T' << 16},
      {TX_SYSVAR_MAX_RECORD_OFFSET, 2146435071},
      {TX_SYSVAR_MAX_NODE_OFFSET, 2146435071},
      {TX_SYSVAR_OPTIONS, 0},
      {TX_SYSVAR_PROGRESS, 0}};
  // The item number is streamed into the failure message so that a wrong default names its item.
  for (const Default& d : defaults) EXPECT_EQ(d.value, query_sysvar(d.item)) << "item " << d.item;
  // The mutex and the routines below have no fixed value, so only their presence after start-up is
  // checked.
  EXPECT_NE(0, query_sysvar(TX_SYSVAR_MUTEX));
  // One built-in compare routine serves sort functions 1 to 6.
  EXPECT_NE(0, query_sysvar(TX_SYSVAR_COMPARE_FIRST));
  // Items one to five past the first compare item are sort ids 2 to 6, and each must hold the same
  // address as sort id 1.
  for (uint32_t item = TX_SYSVAR_COMPARE_FIRST + 1; item <= TX_SYSVAR_COMPARE_FIRST + 5; ++item) {
    EXPECT_EQ(query_sysvar(TX_SYSVAR_COMPARE_FIRST), query_sysvar(item));
  }
  EXPECT_NE(0, query_sysvar(TX_SYSVAR_KEY_BUILD));
  EXPECT_NE(0, query_sysvar(TX_SYSVAR_KEY_COMPILE));
  // Vector item 0 and TX_VEC_TABLE read the same value, and that value is not zero.
  EXPECT_EQ(reinterpret_cast<intptr_t>(query_vector(0)), query_vector(TX_VEC_TABLE));
  EXPECT_NE(0, query_vector(TX_VEC_TABLE));
}

TEST_F(StartupTest, SetSysvarsExchangesAndGuardsItsItems) {
  // Preset to -1 so that the 0 written back as the previous value can be seen.
  intptr_t old = -1;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 307200, &old));
  EXPECT_EQ(0, old);
  EXPECT_EQ(307200, query_sysvar(TX_SYSVAR_REINDEX_BUFFER));

  // Every item from the first reserved one up to the mutex refuses a write with TX_READ_ONLY_ITEM
  // and keeps its value.
  for (uint32_t item = kReservedFirst; item <= TX_SYSVAR_MUTEX; ++item) {
    intptr_t before = query_sysvar(item);
    EXPECT_EQ(TX_READ_ONLY_ITEM, set_sysvar(item, 5)) << item;
    EXPECT_EQ(before, query_sysvar(item)) << item;
  }
  auto query = make_pack<SysvarPack>(QUERY_SYSVARS_XB);
  // TX_SYSVAR_COUNT is one past the last item; it and 0xFFFFFFFF are both refused, while COUNT
  // minus one is the highest item accepted.
  query.item = TX_SYSVAR_COUNT;
  EXPECT_EQ(TX_BAD_ITEM, call(query));
  query.item = 0xFFFFFFFFu;
  EXPECT_EQ(TX_BAD_ITEM, call(query));
  EXPECT_EQ(TX_BAD_ITEM, set_sysvar(TX_SYSVAR_COUNT, 1));
  query.item = TX_SYSVAR_COUNT - 1;
  EXPECT_EQ(0, call(query));

  // Four characters are offered for the memo extension, but only the low three bytes are kept, so
  // the query returns the value without the fourth character.
  intptr_t data = 'D' | 'A' << 8 | 'T' << 16 | static_cast<intptr_t>('A') << 24;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_EXTENSION, data));
  EXPECT_EQ('D' | 'A' << 8 | 'T' << 16, query_sysvar(TX_SYSVAR_MEMO_EXTENSION));

  intptr_t mine = 12345;
  // The table item accepts any value and returns it unchanged; nothing checks that it points at a
  // table.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_TABLE, mine));
  EXPECT_EQ(mine, query_sysvar(TX_SYSVAR_TABLE));
}

TEST_F(StartupTest, VectorItemsAreCheckedAndExchanged) {
  auto pack = make_pack<SysvarPack>(QUERY_VECTORS_XB);
  pack.item = TX_VEC_COUNT;
  EXPECT_EQ(TX_BAD_ITEM, call(pack));
  EXPECT_EQ(TX_BAD_ITEM, set_vector(TX_VEC_COUNT, 1));
  // The previous value comes back through the third argument: 0 before any caller routine is set,
  // then the routine's address when 0 is written back to restore the built-in.
  auto routine = reinterpret_cast<intptr_t>(&builtin::commit);
  intptr_t old = -1;
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, routine, &old));
  EXPECT_EQ(0, old);
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, 0, &old));
  EXPECT_EQ(routine, old);
}

TEST_F(StartupTest, RestartResetsSystemVariablesButKeepsVectors) {
  // Compare items start at sort id 1, so nine past the first is sort id 10, one with no built-in
  // routine.
  constexpr uint32_t kCallerCompare = TX_SYSVAR_COMPARE_FIRST + 9;  // sort id 10
  ASSERT_EQ(0, set_sysvar(kCallerCompare, 0x1234));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, 500));
  auto routine = reinterpret_cast<intptr_t>(&builtin::commit);
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, routine));
  ASSERT_EQ(0, exit_engine());
  ASSERT_EQ(0, init_engine());
  // After EXIT_XB and INIT_XB the system variables are back at their defaults, while the commit
  // vector keeps the caller's routine.
  EXPECT_EQ(0, query_sysvar(kCallerCompare));
  EXPECT_EQ(0, query_sysvar(TX_SYSVAR_MUTEX_WAIT_MS));
  EXPECT_EQ(routine, query_vector(TX_VEC_COMMIT));
  // Clears the vector so that later tests run with the built-in commit.
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, 0));
}

TEST_F(StartupTest, InitWhileRunningIsRefusedAndChangesNothing) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  InitPack out{};
  // A second start-up while running returns TX_ALREADY_STARTED, also in the pack's status, and
  // leaves both the skip byte set beforehand and the started state untouched.
  EXPECT_EQ(TX_ALREADY_STARTED, init_engine(1030, &out));
  EXPECT_EQ(TX_ALREADY_STARTED, out.status);
  EXPECT_EQ('*', query_sysvar(TX_SYSVAR_SKIP_BYTE));
  EXPECT_TRUE(gate::initialised());
}

// Start-up allocates one block and shutdown releases one, the registry; QUERY_MEMORY_XB then
// reports a byte count above zero.
TEST_F(StartupTest, StartAndStopCountOneAllocationAndOneRelease) {
  uint32_t allocated = allocations();
  uint32_t released = releases();
  ASSERT_EQ(0, exit_engine());
  EXPECT_EQ(released + 1, releases());  // the registry
  ASSERT_EQ(0, init_engine());
  EXPECT_EQ(allocated + 1, allocations());
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(0, call(probe));
  auto memory = make_pack<MemoryPack>(QUERY_MEMORY_XB);
  EXPECT_EQ(0, call(memory));
  EXPECT_GT(memory.bytes, 0u);
}

// Leaves what a REINDEX_XB cut short would leave: its work buffer, holding
// the name of its open work file.
void leave_cut_short_reindex(const std::string& work) {
  // The buffer comes from the engine's own allocation service, so shutdown's release of it shows
  // in the release counter.
  void* buffer = nullptr;
  ASSERT_EQ(0, os::allocate(512, &buffer));
  std::snprintf(static_cast<char*>(buffer), 512, "%s", work.c_str());
  ASSERT_EQ(0, os::create_file(work.c_str()));
  int32_t handle = 0;
  ASSERT_EQ(0, os::open_file(work.c_str(), TX_MODE_READ_WRITE, &handle));
  // The work file's recorded name points into this buffer, so the buffer holds both the memory to
  // release and the name shutdown uses to delete the file.
  record_work_buffer(WorkSlot::kReindex, buffer);
  record_reindex_work_file(handle, static_cast<char*>(buffer));
}

TEST_F(StartupTest, ShutdownReleasesWorkBuffersAndDeletesTheWorkFile) {
  // Any name works here; it only has to be a file that shutdown is expected to delete.
  std::string work = path("8E05217D");
  leave_cut_short_reindex(work);
  void* update = nullptr;
  ASSERT_EQ(0, os::allocate(64, &update));
  record_work_buffer(WorkSlot::kUpdate, update);
  // Read after both buffers are allocated, so that only shutdown's releases are counted.
  uint32_t released = releases();
  ASSERT_EQ(0, exit_engine());
  EXPECT_FALSE(file_exists(work));
  EXPECT_EQ(released + 3, releases());  // two work buffers and the registry
  ASSERT_EQ(0, init_engine());
}

TEST_F(StartupTest, ExitRoutineShutsDownOnceAndThenFindsNothing) {
  InitPack out{};
  ASSERT_EQ(0, exit_engine());
  // Restarted with an output pack to obtain the exit routine's address.
  ASSERT_EQ(0, init_engine(1030, &out));
  std::string work = path("0BADF00D");
  leave_cut_short_reindex(work);
  uint32_t released = releases();
  // Calling the exit routine directly shuts the engine down as EXIT_XB does: the work file is
  // deleted and both blocks are released.
  out.exit_routine();
  EXPECT_FALSE(file_exists(work));
  EXPECT_EQ(released + 2, releases());  // the work buffer and the registry
  // Afterwards the gate is back in its pre-start state, with no mutex handle.
  EXPECT_TRUE(gate::pre_start());
  EXPECT_FALSE(gate::initialised());
  EXPECT_EQ(0, gate::mutex_handle());
  // A second call finds nothing to shut down and releases nothing more.
  out.exit_routine();
  EXPECT_EQ(released + 2, releases());
  ASSERT_EQ(0, init_engine());  // for TearDown
}

// Start-up failures: each leaves the failed-start state, where only INIT_XB
// is accepted (SET_VECTORS_XB too is refused), with the variables reset.
int32_t g_fail_next = 0;
// Each failing wrapper returns the armed status once and disarms itself, so the later start-up in
// the same test reaches the built-in service and succeeds.
int32_t failing_handle_count(uint32_t* count) {
  if (g_fail_next != 0) return std::exchange(g_fail_next, 0);
  return builtin::handle_count(count);
}
int32_t failing_notify(TxExitRoutine routine) {
  if (g_fail_next != 0) return std::exchange(g_fail_next, 0);
  return builtin::startup_notify(routine);
}
int32_t failing_system_info(uint32_t* v, uint32_t* t, uint32_t* p, uint32_t* c) {
  if (g_fail_next != 0) return std::exchange(g_fail_next, 0);
  return builtin::system_info(v, t, p, c);
}

// SetUp starts the engine only to set the skip byte to '*' and then stops it, so vectors can still
// be replaced before each failing start and the reset of that byte can be checked.
class StartupFailureTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, init_engine());
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
    ASSERT_EQ(0, exit_engine());
  }
  // Checks the failed-start state: no version reported, neither started nor pre-start, vectors and
  // probes refused with TX_NOT_STARTED, and the skip byte already 0.
  void expect_failed_start(int32_t status) {
    InitPack out{};
    EXPECT_EQ(status, init_engine(1030, &out));
    EXPECT_EQ(0u, out.engine_version);
    EXPECT_FALSE(gate::initialised());
    EXPECT_FALSE(gate::pre_start());
    EXPECT_EQ(TX_NOT_STARTED, set_vector(TX_VEC_COMMIT, 0));
    auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
    EXPECT_EQ(TX_NOT_STARTED, call(probe));
    EXPECT_EQ(0, sysvar(TX_SYSVAR_SKIP_BYTE));  // already reset
    // The successful start here leaves the engine running for TearDown to stop.
    EXPECT_EQ(0, init_engine());                // a later start-up may succeed
  }
  void TearDown() override { EXPECT_EQ(0, exit_engine()); }
};

TEST_F(StartupFailureTest, HandleCountService) {
  // The replacement is installed before start-up, while vectors are still accepted, and the
  // service's own status, 24, becomes INIT_XB's result.
  ASSERT_EQ(0, set_vector(TX_VEC_HANDLE_COUNT, reinterpret_cast<intptr_t>(&failing_handle_count)));
  g_fail_next = 24;
  expect_failed_start(24);
  EXPECT_EQ(0, set_vector(TX_VEC_HANDLE_COUNT, 0));
}

TEST_F(StartupFailureTest, StartupNotification) {
  ASSERT_EQ(0, set_vector(TX_VEC_STARTUP_NOTIFY, reinterpret_cast<intptr_t>(&failing_notify)));
  g_fail_next = 1;
  expect_failed_start(1);
  EXPECT_EQ(0, set_vector(TX_VEC_STARTUP_NOTIFY, 0));
}

TEST_F(StartupFailureTest, SystemInformation) {
  ASSERT_EQ(0, set_vector(TX_VEC_SYSTEM_INFO, reinterpret_cast<intptr_t>(&failing_system_info)));
  g_fail_next = 5;
  expect_failed_start(5);
  EXPECT_EQ(0, set_vector(TX_VEC_SYSTEM_INFO, 0));
}

TEST_F(StartupFailureTest, RegistryAllocation) {
  FaultVectors faults;
  // The first allocation, the registry's, fails with 12, and INIT_XB reports TX_NO_MEMORY instead
  // of passing 12 through.
  faults.fail_at(Service::kAllocate, 1, 12);
  expect_failed_start(TX_NO_MEMORY);  // a failing replacement allocation is 8
}

uint32_t g_count_calls = 0;
// Grants one handle more than asked, so the test can tell that the service's answer, not the
// request, is what the engine keeps.
int32_t counting_handle_count(uint32_t* count) {
  ++g_count_calls;
  *count += 1;
  return 0;
}

TEST_F(StartupFailureTest, HandleCountIsAskedOnlyForMoreThanTheEngineHas) {
  ASSERT_EQ(0, set_vector(TX_VEC_HANDLE_COUNT, reinterpret_cast<intptr_t>(&counting_handle_count)));
  g_count_calls = 0;
  // Twenty handles need no call to the service, while 300 calls it once, and the granted 301
  // becomes the count.
  ASSERT_EQ(0, init_engine(20));
  EXPECT_EQ(0u, g_count_calls);
  EXPECT_EQ(20u, current_handle_count());
  ASSERT_EQ(0, exit_engine());
  ASSERT_EQ(0, init_engine(300));
  EXPECT_EQ(1u, g_count_calls);
  EXPECT_EQ(301u, current_handle_count());
  EXPECT_EQ(0, set_vector(TX_VEC_HANDLE_COUNT, 0));
}

// Asks the built-in service for 1030 descriptors. It raises the soft RLIMIT_NOFILE limit to at
// least the smaller of 1030 and the hard limit, never above the hard limit, and reports the new
// soft limit back through its argument.
TEST(BuiltinHandleCount, RaisesTheSoftLimitWithinTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
  uint32_t wanted = 1030;
  ASSERT_EQ(0, builtin::handle_count(&wanted));
  rlimit after{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &after));
  EXPECT_EQ(after.rlim_cur, wanted);
  EXPECT_GE(after.rlim_cur, std::min<rlim_t>(1030, before.rlim_max));
  EXPECT_LE(after.rlim_cur, after.rlim_max);
}

}  // namespace
}  // namespace tarvex::test
