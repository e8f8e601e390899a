// LOCK_XB, UNLOCK_XB and RELOCK_XB over lists of LockPacks: the two phases,
// the shared data file, the results +k and -k, and the undo after a failure.
#include <cerrno>

#include "lock_fixture.h"
#include "peer.h"

namespace tarvex::test {
namespace {

// Length the lock service receives, at offset 0, for a whole-file lock.
constexpr uint32_t kWhole = 0x7FFFFFFF;

// Each test opens the table once in this process as t_; a competing lock comes from a Peer with
// its own handles.
class LockListTest : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    ASSERT_EQ(0, open_table(paths_, &t_));
  }

  // A process holding one lock of the table until the test says "release".
  Peer hold(int32_t func, int which, uint32_t first = 0, uint32_t count = 0) {
    // The child opens its own table, locks one file (0 the data file, 1 and 2 the indexes), tells
    // the status and blocks in listen, so the lock stays held until the test sends a message.
    return Peer([=, this](Peer& peer) {
      Table mine;
      if (open_table(paths_, &mine) != 0) return 1;
      const int32_t handle = which == 0 ? mine.data : which == 1 ? mine.index1 : mine.index2;
      peer.tell(lock_call(func, handle, 0, first, count));
      peer.listen();
      return 0;
    });
  }

  // Both must be back to zero: no lock level left and no Locked, Shared or Dirty flag.
  void expect_unlocked(int32_t index) {
    const StatIndexPack stat = stat_index(index);
    EXPECT_EQ(0u, stat.lock_count) << index;
    EXPECT_EQ(0u, stat.state_flags) << index;
  }

  Table t_;
};

// Both packs reach the same data file through their indexes: its lock count rises to 2, yet the
// recorder shows one service call for it, after both index calls. On unlock its one call likewise
// comes last.
TEST_F(LockListTest, TwoPacksOverOneDataFileLockItOnceAndReleaseItAtTheSecond) {
  LockRecorder recorder;
  LockList list(LOCK_XB, t_);
  ASSERT_EQ(0, list.call());
  EXPECT_EQ(0, list.packs[0].status);
  EXPECT_EQ(0, list.packs[1].status);
  EXPECT_EQ(2u, stat_data(t_.data).lock_count);
  EXPECT_EQ(1u, stat_index(t_.index1).lock_count);
  EXPECT_EQ(1u, stat_index(t_.index2).lock_count);
  std::vector<LockCall> expected = {
      {t_.index1, 0, 0, kWhole}, {t_.index2, 0, 0, kWhole}, {t_.data, 0, 0, kWhole}};
  EXPECT_EQ(expected, recorder.calls);

  recorder.calls.clear();
  list.set_func(UNLOCK_XB);
  ASSERT_EQ(0, list.call());
  expected = {{t_.index1, TX_LOCK_UNLOCK, 0, kWhole},
              {t_.index2, TX_LOCK_UNLOCK, 0, kWhole},
              {t_.data, TX_LOCK_UNLOCK, 0, kWhole}};
  EXPECT_EQ(expected, recorder.calls);
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
  EXPECT_EQ(0u, stat_data(t_.data).state_flags);
}

// The holder locks index 2, so the index phase fails at pack 2 and the result is that position,
// positive; pack 1's index lock is undone and the data phase is not reached.
TEST_F(LockListTest, IndexFailureAtPackTwoReleasesPackOne) {
  Peer holder = hold(LOCK_INDEX_XB, 2);
  ASSERT_EQ("0", holder.receive());
  LockList list(LOCK_XB, t_);
  EXPECT_EQ(2, list.call());
  EXPECT_EQ(0, list.packs[0].status);
  EXPECT_EQ(EAGAIN, list.packs[1].status);
  expect_unlocked(t_.index1);
  expect_unlocked(t_.index2);
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
  // Released for real: another handle takes it exclusively.
  int32_t other = 0;
  // Locking index 1 exclusively from a second handle shows the file lock itself was released, not
  // only the counter.
  ASSERT_EQ(0, open_index(paths_.index1, t_.data, &other));
  EXPECT_EQ(0, lock_call(LOCK_INDEX_XB, other));
  holder.send("release");
  EXPECT_EQ(0, holder.finish());
}

// The index phase succeeds and the data phase fails at pack 1, giving -1; the undo unlocks both
// indexes, and the recorded calls hold no data unlock.
TEST_F(LockListTest, DataFailureAtPackOneReleasesBothIndexes) {
  Peer holder = hold(LOCK_DATA_XB, 0);
  ASSERT_EQ("0", holder.receive());
  LockRecorder recorder;
  LockList list(LOCK_XB, t_);
  EXPECT_EQ(-1, list.call());
  EXPECT_EQ(EAGAIN, list.packs[0].status);
  EXPECT_EQ(0, list.packs[1].status);
  expect_unlocked(t_.index1);
  expect_unlocked(t_.index2);
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
  const std::vector<LockCall> expected = {{t_.index1, 0, 0, kWhole},
                                          {t_.index2, 0, 0, kWhole},
                                          {t_.data, 0, 0, kWhole},
                                          {t_.index1, TX_LOCK_UNLOCK, 0, kWhole},
                                          {t_.index2, TX_LOCK_UNLOCK, 0, kWhole}};
  EXPECT_EQ(expected, recorder.calls);
  holder.send("release");
  EXPECT_EQ(0, holder.finish());
}

// Ranges become bytes as header + (first - 1) x 100: records 1-2 give offset 161, length 200;
// records 5-7 give 561, length 300, covering the holder's record 6 at 661. Pack 1's range is
// released, then the indexes.
TEST_F(LockListTest, RangeFailureAtPackTwoReleasesPackOnesRangeAndAllIndexes) {
  ASSERT_EQ(0, add_rows_and_flush(t_, 10));
  Peer holder = hold(LOCK_DATA_XB, 0, 6, 1);
  ASSERT_EQ("0", holder.receive());

  LockRecorder recorder;
  LockList list(LOCK_XB, t_);
  list.packs[0].first_record = 1;
  list.packs[0].record_count = 2;
  list.packs[1].first_record = 5;
  list.packs[1].record_count = 3;
  EXPECT_EQ(-2, list.call());
  EXPECT_EQ(0, list.packs[0].status);
  EXPECT_EQ(EAGAIN, list.packs[1].status);
  expect_unlocked(t_.index1);
  expect_unlocked(t_.index2);
  const std::vector<LockCall> expected = {{t_.index1, 0, 0, kWhole},
                                          {t_.index2, 0, 0, kWhole},
                                          {t_.data, 0, 161, 200},
                                          {t_.data, 0, 561, 300},
                                          {t_.data, TX_LOCK_UNLOCK, 161, 200},
                                          {t_.index1, TX_LOCK_UNLOCK, 0, kWhole},
                                          {t_.index2, TX_LOCK_UNLOCK, 0, kWhole}};
  EXPECT_EQ(expected, recorder.calls);
  holder.send("release");
  EXPECT_EQ(0, holder.finish());
}

// After the relock the headers are on disk: the reader, locking shared alongside the test, sees
// one record and one LNAME key, while the test's data count stays 2.
TEST_F(LockListTest, RelockListToSharedWritesHeadersAndAdmitsSharers) {
  LockList list(LOCK_XB, t_);
  ASSERT_EQ(0, list.call());
  ASSERT_EQ(0, add_row(t_, 1));
  list.set_func(RELOCK_XB);
  list.packs[0].index_mode = list.packs[1].index_mode = TX_LOCK_PACK_SHARED;
  list.packs[0].data_mode = list.packs[1].data_mode = TX_LOCK_PACK_SHARED;
  ASSERT_EQ(0, list.call());
  for (int32_t index : {t_.index1, t_.index2}) {
    EXPECT_EQ(kFlagLocked | kFlagShared, stat_index(index).state_flags);
    EXPECT_EQ(1u, stat_index(index).lock_count);
  }
  EXPECT_EQ(kFlagLocked | kFlagShared, stat_data(t_.data).state_flags);
  EXPECT_EQ(2u, stat_data(t_.data).lock_count);

  Peer reader([&](Peer& peer) {
    Table mine;
    if (open_table(paths_, &mine) != 0) return 1;
    LockList shared(LOCK_XB, mine);
    shared.packs[0].index_mode = shared.packs[1].index_mode = TX_LOCK_PACK_SHARED;
    shared.packs[0].data_mode = shared.packs[1].data_mode = TX_LOCK_PACK_SHARED;
    peer.tell(shared.call());
    peer.tell(int32_t(stat_data(mine.data).record_count));
    peer.tell(int32_t(stat_index(mine.index2).key_count));
    shared.set_func(UNLOCK_XB);
    peer.tell(shared.call());
    // Refused at its first index pack while the test holds its shared locks.
    LockList exclusive(LOCK_XB, mine);
    peer.tell(exclusive.call());
    return 0;
  });
  EXPECT_EQ("0", reader.receive());
  EXPECT_EQ("1", reader.receive()) << "the relock wrote the data header";
  EXPECT_EQ("1", reader.receive()) << "and the index headers";
  EXPECT_EQ("0", reader.receive());
  EXPECT_EQ("1", reader.receive()) << "exclusive refused at index pack 1";
  EXPECT_EQ(0, reader.finish());

  list.set_func(UNLOCK_XB);
  ASSERT_EQ(0, list.call());
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
}

// With nothing locked, the relock fails in the index phase at pack 1.
TEST_F(LockListTest, RelockListOfFilesNotLockedFailsAtPackOne) {
  LockList list(RELOCK_XB, t_);
  EXPECT_EQ(1, list.call());
  EXPECT_EQ(TX_NOT_LOCKED, list.packs[0].status);
}

// Index 1 holds two levels; the relock then fails in the data phase because record 1 is outside
// the empty file. The undo takes one level off each index, leaving index 1 at 1 and index 2 free,
// while the data file keeps both levels.
TEST_F(LockListTest, RelockListFailingOnDataReleasesOneLevelOfEveryIndex) {
  LockList list(LOCK_XB, t_);
  ASSERT_EQ(0, list.call());
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t_.index1));  // index 1 held twice
  list.set_func(RELOCK_XB);
  list.packs[0].first_record = 1;  // a range of an empty file
  list.packs[0].record_count = 1;
  EXPECT_EQ(-1, list.call());
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, list.packs[0].status);
  EXPECT_EQ(1u, stat_index(t_.index1).lock_count);
  expect_unlocked(t_.index2);
  EXPECT_EQ(2u, stat_data(t_.data).lock_count) << "data files of no earlier pack to release";
}

// An unlock list does not undo: pack 1's index stays released when pack 2's index, never locked,
// fails.
TEST_F(LockListTest, UnlockListStopsAtTheFirstFailure) {
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t_.index1));
  LockList list(UNLOCK_XB, t_);
  EXPECT_EQ(2, list.call());
  EXPECT_EQ(0, list.packs[0].status);
  EXPECT_EQ(TX_NOT_LOCKED, list.packs[1].status);
  expect_unlocked(t_.index1);

  // The data phase: pack 1's data part fails, pack 2's is not tried.
  LockList again(LOCK_XB, t_);
  ASSERT_EQ(0, again.call());
  again.set_func(UNLOCK_XB);
  // Record 99 is out of range, so the data phase fails at pack 1 after both indexes were already
  // released; the data file keeps its two levels.
  again.packs[0].first_record = 99;
  again.packs[0].record_count = 1;
  EXPECT_EQ(-1, again.call());
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, again.packs[0].status);
  expect_unlocked(t_.index1);
  expect_unlocked(t_.index2);
  EXPECT_EQ(2u, stat_data(t_.data).lock_count);
}

// The data handle in an index pack fails the index phase's handle check at position 2, and pack
// 1's index lock is undone.
TEST_F(LockListTest, HandleChecksGiveThePackPosition) {
  LockList list(LOCK_XB, t_);
  list.packs[1].handle = t_.data;
  EXPECT_EQ(2, list.call());
  EXPECT_EQ(TX_WRONG_KIND, list.packs[1].status);
  expect_unlocked(t_.index1);

  // An index without a data file has no data part to lock.
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  const std::string loose = path("loose.ix3");
  create.name = loose.c_str();
  create.expression = "";
  create.data_handle = -1;
  create.key_flags = 1 | (8 << TX_KEY_LENGTH_SHIFT);
  create.node_size = 512;
  ASSERT_EQ(0, call(create));
  int32_t keys_only = 0;
  ASSERT_EQ(0, open_index(loose, -1, &keys_only));
  LockList second(LOCK_XB, t_);
  second.packs[1].handle = keys_only;
  // The keys-only index passes the index phase but has no data file, so the data phase fails at
  // pack 2 with -2, and pack 1's data lock and both index locks are released.
  EXPECT_EQ(-2, second.call());
  EXPECT_EQ(TX_BAD_HANDLE, second.packs[1].status);
  expect_unlocked(t_.index1);
  expect_unlocked(keys_only);
  EXPECT_EQ(0u, stat_data(t_.data).lock_count);
}

}  // namespace
}  // namespace tarvex::test
