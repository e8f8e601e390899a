// Record-range locks: the region handed to the lock service, the checks of
// the range, conflicts with other processes, and ranges inside the handle's
// own whole-file lock.
#include <cerrno>

#include "lock_fixture.h"
#include "peer.h"

namespace tarvex::test {
namespace {

// Length handed to the lock service for a whole-file lock, which always starts at offset 0.
constexpr uint32_t kWhole = 0x7FFFFFFF;

// Each test starts from a table holding rows 1 to 10, so record numbers 1 to 10 are valid; t_
// keeps the handles opened here.
class RecordRangeTest : public LockTest {
 protected:
  // The table with rows 1 to 10, headers written.
  void SetUp() override {
    LockTest::SetUp();
    ASSERT_EQ(0, open_table(paths_, &t_));
    ASSERT_EQ(0, add_rows_and_flush(t_, 10));
  }
  Table t_;
};

// Record n maps to offset 61 + 100 n and a count c to length 100 c, so record 5 gives 561 and
// count 3 gives 300. Extra bits such as 0xFE beside TX_LOCK_PACK_SHARED do not reach the call, and
// RELOCK adds TX_LOCK_RELOCK.
TEST_F(RecordRangeTest, RecordsFiveToSevenAreOffset561Length300) {
  LockRecorder recorder;
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 5, 3));
  ASSERT_EQ(0, lock_call(RELOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED, 5, 3));
  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED | 0xFE, 5, 3));
  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
  const std::vector<LockCall> expected = {{t_.data, 0, 561, 300},
                                          {t_.data, TX_LOCK_RELOCK | TX_LOCK_SHARED, 561, 300},
                                          {t_.data, TX_LOCK_UNLOCK, 561, 300},
                                          {t_.data, TX_LOCK_SHARED, 561, 300},
                                          {t_.data, TX_LOCK_UNLOCK, 561, 300}};
  EXPECT_EQ(expected, recorder.calls);
  // Ranges leave no trace in the control block.
  const StatDataPack stat = stat_data(t_.data);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(0u, stat.state_flags);
}

// One range to lock: first record, record count, expected status, and the expected call.
struct RangeCase {
  uint32_t first;
  uint32_t count;
  int32_t status;
  LockCall call;  // the call expected when the status is 0 (handle filled in)
};

class RangeCheckTest : public RecordRangeTest, public ::testing::WithParamInterface<RangeCase> {};

// On a non-zero status no call may reach the recorder; on 0 exactly one call is made, and it is
// compared after the handle is filled in.
TEST_P(RangeCheckTest, ChecksTheRangeBeforeAskingTheSystem) {
  const RangeCase c = GetParam();
  LockRecorder recorder;
  EXPECT_EQ(c.status, lock_call(LOCK_DATA_XB, t_.data, 0, c.first, c.count));
  if (c.status != 0) {
    EXPECT_TRUE(recorder.calls.empty());
    return;
  }
  LockCall expected = c.call;
  expected.handle = t_.data;
  ASSERT_EQ(1u, recorder.calls.size());
  EXPECT_EQ(expected, recorder.calls[0]);
}

// Traced with 61 + 100 first and 100 count: first 9 with count 50 gives 961 and 5000, because
// running past record 10 is allowed. First 0 locks the whole file whatever the count is. First 11
// and count 0 are refused. First 1 with count 42949673 needs 4294967300 bytes, more than 32 bits
// hold, and 10 with 0xFFFFFFFF would wrap.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeCheckTest,
    ::testing::Values(RangeCase{0, 3, 0, {0, 0, 0, kWhole}},               // whole file
                      RangeCase{1, 1, 0, {0, 0, 161, 100}},                // first record
                      RangeCase{10, 1, 0, {0, 0, 1061, 100}},              // last record
                      RangeCase{9, 50, 0, {0, 0, 961, 5000}},              // past the count
                      RangeCase{11, 1, TX_BAD_RECORD_NUMBER, {}},          // beyond
                      RangeCase{3, 0, TX_BAD_RECORD_NUMBER, {}},           // no records
                      RangeCase{1, 42949673, TX_POSITION_RANGE, {}},       // past 32 bits
                      RangeCase{10, 0xFFFFFFFF, TX_POSITION_RANGE, {}}));  // would wrap

// The child holds records 5 to 7 exclusive. On the word it swaps them for a shared whole-file
// lock, then waits for a last word. Each of its results comes back as one status line.
TEST_F(RecordRangeTest, RangesConflictWithWholeFileAndOverlapsNotDisjointRanges) {
  Peer holder([&](Peer& peer) {
    int32_t data = 0;
    if (open_data(paths_.data, &data) != 0) return 1;
    peer.tell(lock_call(LOCK_DATA_XB, data, 0, 5, 3));
    if (peer.listen() != "shared whole file") return 2;
    peer.tell(lock_call(UNLOCK_DATA_XB, data, 0, 5, 3));
    peer.tell(lock_call(LOCK_DATA_XB, data, TX_LOCK_PACK_SHARED));
    peer.listen();
    return 0;
  });
  ASSERT_EQ("0", holder.receive());

  // The held range blocks the whole file, and the refused whole-file lock leaves lock_count at 0.
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, t_.data));
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
  // 7 to 8 and 1 to 5 each touch the held 5 to 7 and fail at once with EAGAIN; 1 to 4 and 8 to 10
  // are disjoint and are granted.
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED, 7, 2));
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, t_.data, 0, 1, 5));
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 1, 4));
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 8, 3));
  EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 1, 4));
  EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 8, 3));

  holder.send("shared whole file");
  // Two replies arrive: the range release, then the shared whole-file lock.
  ASSERT_EQ("0", holder.receive());
  ASSERT_EQ("0", holder.receive());
  // Under the child's shared whole-file lock only shared ranges fit. An exclusive record 9 is
  // refused, and so is raising 2 to 3 to exclusive.
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED, 2, 2));
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, t_.data, 0, 9, 1));
  EXPECT_EQ(EAGAIN, lock_call(RELOCK_DATA_XB, t_.data, 0, 2, 2));
  EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 2, 2));
  // Any word ends the child's last listen, so it returns 0.
  holder.send("done");
  EXPECT_EQ(0, holder.finish());
}

TEST_F(RecordRangeTest, ReleasingARangeNotHeldSucceeds) {
  // A whole-file release of what is not held answers TX_NOT_LOCKED, but a range that is not held
  // is released without error.
  EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
}

// Locks of one handle merge on this system. Inside the handle's own
// whole-file lock a range must neither cut a hole into it when released nor
// change its mode for good.
TEST_F(RecordRangeTest, RangeInsideOwnExclusiveWholeFileLockLeavesItWhole) {
  // While the whole file is held exclusive, none of the range calls reaches the lock service, so
  // no range is cut out of the merged whole-file lock.
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data));
  LockRecorder recorder;
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 5, 3));
  EXPECT_EQ(0, lock_call(RELOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED, 5, 3));
  EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
  EXPECT_TRUE(recorder.calls.empty());

  Peer prober([&](Peer& peer) {
    int32_t data = 0;
    if (open_data(paths_.data, &data) != 0) return 1;
    peer.tell(lock_call(LOCK_DATA_XB, data, TX_LOCK_PACK_SHARED, 5, 3));
    return 0;
  });
  // The child's shared request over 5 to 7 is still refused, so the whole file stayed exclusive
  // through the range relock and release.
  EXPECT_EQ(std::to_string(EAGAIN), prober.receive());
  EXPECT_EQ(0, prober.finish());
}

TEST_F(RecordRangeTest, ExclusiveRangeInsideOwnSharedWholeFileLockIsGivenBackShared) {
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED));
  LockRecorder recorder;
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, TX_LOCK_PACK_SHARED, 5, 3));
  EXPECT_TRUE(recorder.calls.empty()) << "the shared whole-file lock already gives it";

  Peer prober([&](Peer& peer) {
    int32_t data = 0;
    if (open_data(paths_.data, &data) != 0) return 1;
    // Any word other than "probe" ends the child with 0.
    for (;;) {
      const std::string word = peer.listen();
      if (word != "probe") return 0;
      peer.tell(lock_call(LOCK_DATA_XB, data, TX_LOCK_PACK_SHARED, 6, 1));
      peer.tell(lock_call(UNLOCK_DATA_XB, data, 0, 6, 1));
    }
  });
  // Each probe reads two replies: the shared lock of record 6, then its release. The release
  // answers 0 even when the lock was refused.
  auto probe = [&] {
    prober.send("probe");
    std::string got = prober.receive();
    EXPECT_EQ("0", prober.receive());
    return got;
  };

  // Raising 5 to 7 to exclusive inside the shared whole-file lock is a relock of that region, not
  // a new lock.
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 5, 3));
  EXPECT_EQ(std::to_string(EAGAIN), probe()) << "records 5 to 7 are exclusive now";
  // The range release becomes a relock back to shared, as the second expected call shows. The
  // flags still show only the shared whole-file lock.
  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
  EXPECT_EQ("0", probe()) << "given back shared, not released";
  const std::vector<LockCall> expected = {{t_.data, TX_LOCK_RELOCK, 561, 300},
                                          {t_.data, TX_LOCK_RELOCK | TX_LOCK_SHARED, 561, 300}};
  EXPECT_EQ(expected, recorder.calls);
  EXPECT_EQ(kFlagLocked | kFlagShared, stat_data(t_.data).state_flags);

  // The whole file is still shared by this handle: no exclusive lock anywhere.
  prober.send("done");
  EXPECT_EQ(0, prober.finish());
  Peer writer([&](Peer& peer) {
    int32_t data = 0;
    if (open_data(paths_.data, &data) != 0) return 1;
    peer.tell(lock_call(LOCK_DATA_XB, data, 0, 6, 1));
    return 0;
  });
  EXPECT_EQ(std::to_string(EAGAIN), writer.receive());
  EXPECT_EQ(0, writer.finish());
}

// A range held before the whole-file lock keeps its own mode through the
// whole-file lock and its release: locks of one handle merge, so taking the
// whole file shared must not turn the range shared, and releasing the whole
// file must not release the range.
TEST_F(RecordRangeTest, ARangeHeldOutlivesTheWholeFileLockAndKeepsItsMode) {
  // The child takes record 6 when told "6" and record 2 for any other word but "done". It releases
  // only what it got, so one or two lines come back.
  Peer prober([&](Peer& peer) {
    int32_t data = 0;
    if (open_data(paths_.data, &data) != 0) return 1;
    for (;;) {
      const std::string word = peer.listen();
      if (word == "done") return 0;
      const uint32_t record = word == "6" ? 6 : 2;
      const int32_t status = lock_call(LOCK_DATA_XB, data, TX_LOCK_PACK_SHARED, record, 1);
      peer.tell(status);
      if (status == 0) peer.tell(lock_call(UNLOCK_DATA_XB, data, 0, record, 1));
    }
  });
  // Reads the release line only after a granted lock, which keeps both sides in step.
  auto shared_lock_of = [&](const char* record) {
    prober.send(record);
    const std::string got = prober.receive();
    if (got == "0") EXPECT_EQ("0", prober.receive());
    return got;
  };
  const std::string refused = std::to_string(EAGAIN);

  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, 0, 5, 3));  // records 5 to 7, exclusive
  // On the first pass an exclusive whole-file lock is later relocked shared; on the second pass a
  // shared one is relocked exclusive.
  for (uint32_t mode : {0u, TX_LOCK_PACK_SHARED}) {
    SCOPED_TRACE(mode == 0 ? "exclusive whole file" : "shared whole file");
    ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t_.data, mode));
    EXPECT_EQ(refused, shared_lock_of("6"));
    // Record 2 lies outside the range, so only the whole-file mode decides it.
    EXPECT_EQ(mode == 0 ? refused : "0", shared_lock_of("2"));
    // mode ^ TX_LOCK_PACK_SHARED flips the mode, so 0 becomes shared and shared becomes 0; record
    // 6 stays refused either way.
    ASSERT_EQ(0, lock_call(RELOCK_DATA_XB, t_.data, mode ^ TX_LOCK_PACK_SHARED));
    EXPECT_EQ(refused, shared_lock_of("6"));
    // After the whole-file release record 2 is free, but record 6 is still held exclusive by the
    // range.
    ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0));
    EXPECT_EQ(refused, shared_lock_of("6")) << "the range is still held";
    EXPECT_EQ("0", shared_lock_of("2"));
  }
  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, t_.data, 0, 5, 3));
  // Only the range release frees record 6.
  EXPECT_EQ("0", shared_lock_of("6"));
  prober.send("done");
  EXPECT_EQ(0, prober.finish());
}

}  // namespace
}  // namespace tarvex::test
