// Whole-file locks of index and data files: nesting, the header re-read at
// the first lock, the header write before the last exclusive release and
// before a change to shared, and conflicts with other processes and handles.
#include <cerrno>

#include "lock_fixture.h"
#include "peer.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// Byte offsets of 32-bit header fields, read and written on disk through poke_u32 and file_u32.
constexpr uint32_t kIndexKeyCount = 0x0C;  // key count in the IX3 header
constexpr uint32_t kDataRecordCount = 4;   // record count in the DBF header

using WholeFileLockTest = LockTest;

// Two nested locks and two releases of one index handle produce one system lock and one system
// unlock. The header is re-read only at the first lock and written only at the last release.
TEST_F(WholeFileLockTest, NestedIndexLockCallsOnceRereadsFirstFlushesLast) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  LockRecorder recorder;

  // Only this first lock reaches the lock service and re-reads the header.
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  // Another program changes the header on disk; a nested lock does not see it.
  poke_u32(paths_.index1, kIndexKeyCount, 5);
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  StatIndexPack stat = stat_index(t.index1);
  // The nested lock only raised lock_count to 2; the key count of 5 on disk was never read.
  EXPECT_EQ(2u, stat.lock_count);
  EXPECT_EQ(0u, stat.key_count);
  EXPECT_EQ(kFlagLocked, stat.state_flags);

  // Set back to 0 so the file values below tell a written header (1) from an unwritten one (0).
  poke_u32(paths_.index1, kIndexKeyCount, 0);
  ASSERT_EQ(0, add_row(t, 1));  // index header now changed in memory
  // The outer lock is still held, so this release only lowers the count and keeps the header
  // dirty.
  ASSERT_EQ(0, lock_call(UNLOCK_INDEX_XB, t.index1));
  stat = stat_index(t.index1);
  EXPECT_EQ(1u, stat.lock_count);
  EXPECT_EQ(kFlagLocked | kFlagDirty, stat.state_flags);
  EXPECT_EQ(0u, file_u32(paths_.index1, kIndexKeyCount)) << "flushed before the last release";

  // The last release writes the dirty header and then clears both flags.
  ASSERT_EQ(0, lock_call(UNLOCK_INDEX_XB, t.index1));
  stat = stat_index(t.index1);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(0u, stat.state_flags);
  EXPECT_EQ(1u, file_u32(paths_.index1, kIndexKeyCount));

  // Four nested calls result in just one lock call and one unlock call, both over offset 0 and
  // length 0x7FFFFFFF.
  const std::vector<LockCall> expected = {{t.index1, 0, 0, 0x7FFFFFFF},
                                          {t.index1, TX_LOCK_UNLOCK, 0, 0x7FFFFFFF}};
  EXPECT_EQ(expected, recorder.calls);
}

TEST_F(WholeFileLockTest, FirstLockSeesWhatAnotherProcessWroteUnderItsLock) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  // The child locks the three files of its own table, adds rows 1 to 3 and releases them, which
  // writes each header.
  Peer writer([&](Peer& peer) {
    Table mine;
    if (open_table(paths_, &mine) != 0) return 1;
    LockList list(LOCK_XB, mine);
    if (list.call() != 0) return 2;
    for (uint32_t n = 1; n <= 3; ++n) {
      if (add_row(mine, n) != 0) return 3;
    }
    list.set_func(UNLOCK_XB);
    peer.tell(list.call());
    return 0;
  });
  ASSERT_EQ("0", writer.receive());
  ASSERT_EQ(0, writer.finish());

  // Without a lock, this handle keeps the counts it read before the child wrote.
  EXPECT_EQ(0u, stat_data(t.data).record_count) << "nothing re-read without a lock";
  LockList list(LOCK_XB, t);
  // The first lock re-reads all three headers.
  ASSERT_EQ(0, list.call());
  EXPECT_EQ(3u, stat_data(t.data).record_count);
  EXPECT_EQ(3u, stat_index(t.index1).key_count);
  EXPECT_EQ(3u, stat_index(t.index2).key_count);

  // The cursor was cleared by the re-read: the walk starts at the first key.
  char record[kRecordLength];
  uint8_t key[64] = {};
  auto first = make_pack<AccessPack>(GET_FIRST_XB);
  first.handle = t.index1;
  first.record_buffer = record;
  first.key_buffer = key;
  ASSERT_EQ(0, call(first));
  // The walk starts at record 1 and returns its bytes.
  EXPECT_EQ(1, first.record);
  EXPECT_EQ(row_record(1), std::string(record, kRecordLength));

  // This side appends row 4; its exclusive release writes the header.
  ASSERT_EQ(0, add_row(t, 4));
  // The append changed only the header in memory; the disk shows 3 until the exclusive release.
  EXPECT_EQ(3u, file_u32(paths_.data, kDataRecordCount));
  list.set_func(UNLOCK_XB);
  ASSERT_EQ(0, list.call());
  EXPECT_EQ(4u, file_u32(paths_.data, kDataRecordCount));
  EXPECT_EQ(4u, file_u32(paths_.index1, kIndexKeyCount));
  const std::string bytes = read_file_bytes(paths_.data);
  // The file holds the header, four records and one trailing byte, which must be 0x1A.
  ASSERT_EQ(kHeaderLength + 4 * kRecordLength + 1, bytes.size());
  EXPECT_EQ('\x1A', bytes.back());
}

TEST_F(WholeFileLockTest, RelockToSharedWritesDirtyHeaderAndLaterReleaseDoesNot) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  ASSERT_EQ(0, add_row(t, 1));
  ASSERT_EQ(kFlagLocked | kFlagDirty, stat_index(t.index1).state_flags);

  // Changing to shared writes the dirty header first. The dirty flag goes, the count stays 1 and
  // the disk shows 1 key.
  ASSERT_EQ(0, lock_call(RELOCK_INDEX_XB, t.index1, TX_LOCK_PACK_SHARED));
  StatIndexPack stat = stat_index(t.index1);
  EXPECT_EQ(kFlagLocked | kFlagShared, stat.state_flags);
  EXPECT_EQ(1u, stat.lock_count);
  EXPECT_EQ(1u, file_u32(paths_.index1, kIndexKeyCount));

  // Keys stored under a shared lock are not written by its release.
  ASSERT_EQ(0, add_row(t, 2));
  // Releasing a shared lock writes nothing: the dirty flag survives without the lock flag, and the
  // disk still shows 1 key.
  ASSERT_EQ(0, lock_call(UNLOCK_INDEX_XB, t.index1));
  stat = stat_index(t.index1);
  EXPECT_EQ(kFlagDirty, stat.state_flags);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(1u, file_u32(paths_.index1, kIndexKeyCount));
}

TEST_F(WholeFileLockTest, RelockAndUnlockOfAFileNotLocked) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  LockRecorder recorder;
  // A relock needs a held lock, and neither file is locked here.
  EXPECT_EQ(TX_NOT_LOCKED, lock_call(RELOCK_INDEX_XB, t.index1));
  EXPECT_EQ(TX_NOT_LOCKED, lock_call(RELOCK_DATA_XB, t.data, TX_LOCK_PACK_SHARED));

  // The release of what is not held flushes a changed header and is refused
  // without asking the system (which would accept it).
  ASSERT_EQ(0, add_row(t, 1));
  // The release is refused, yet the dirty header is still written, as the 1 key and 1 record on
  // disk show.
  EXPECT_EQ(TX_NOT_LOCKED, lock_call(UNLOCK_INDEX_XB, t.index1));
  EXPECT_EQ(1u, file_u32(paths_.index1, kIndexKeyCount));
  EXPECT_EQ(TX_NOT_LOCKED, lock_call(UNLOCK_DATA_XB, t.data));
  EXPECT_EQ(1u, file_u32(paths_.data, kDataRecordCount));
  EXPECT_EQ(0u, stat_index(t.index1).lock_count);
  EXPECT_EQ(0u, stat_data(t.data).lock_count);
  // No call reached the lock service anywhere in this test.
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(WholeFileLockTest, FirstLockOverChangedHeaderFailsAndReleases) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  int32_t second = 0;
  // A second handle on the same index is used at the end to show the lock is really gone.
  ASSERT_EQ(0, open_index(paths_.index1, t.data, &second));
  // Adding a row without a lock leaves both headers changed in memory.
  ASSERT_EQ(0, add_row(t, 1));
  LockRecorder recorder;

  // Each first lock asks the system, meets the changed header and releases the lock before
  // failing, as the recorded call pairs show. The dirty flag is kept.
  EXPECT_EQ(TX_HEADER_CHANGED, lock_call(LOCK_INDEX_XB, t.index1));
  EXPECT_EQ(TX_HEADER_CHANGED, lock_call(LOCK_DATA_XB, t.data));
  const StatIndexPack stat = stat_index(t.index1);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(kFlagDirty, stat.state_flags);
  EXPECT_EQ(0u, stat_data(t.data).lock_count);
  const std::vector<LockCall> expected = {{t.index1, 0, 0, 0x7FFFFFFF},
                                          {t.index1, TX_LOCK_UNLOCK, 0, 0x7FFFFFFF},
                                          {t.data, 0, 0, 0x7FFFFFFF},
                                          {t.data, TX_LOCK_UNLOCK, 0, 0x7FFFFFFF}};
  EXPECT_EQ(expected, recorder.calls);
  // Released for real: another handle of the same file gets it.
  EXPECT_EQ(0, lock_call(LOCK_INDEX_XB, second));
}

// Which modes of two holders of one file get along.
struct Conflict {
  uint32_t held;   // mode the other process holds
  uint32_t asked;  // mode this process asks for
  // Whether this process's request is expected to succeed; in the cases below only shared over
  // shared is.
  bool granted;
};

class CrossProcessConflictTest : public LockTest, public ::testing::WithParamInterface<Conflict> {};

TEST_P(CrossProcessConflictTest, FailsAtOnceWithTheSystemCodeUntilReleased) {
  const Conflict c = GetParam();
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  // The child holds both files in c.held until it is told "release", and each of its results
  // arrives as a line.
  Peer holder([&](Peer& peer) {
    Table mine;
    if (open_table(paths_, &mine) != 0) return 1;
    peer.tell(lock_call(LOCK_INDEX_XB, mine.index1, c.held));
    peer.tell(lock_call(LOCK_DATA_XB, mine.data, c.held));
    if (peer.listen() != "release") return 2;
    peer.tell(lock_call(UNLOCK_INDEX_XB, mine.index1));
    peer.tell(lock_call(UNLOCK_DATA_XB, mine.data));
    return 0;
  });
  ASSERT_EQ("0", holder.receive());
  ASSERT_EQ("0", holder.receive());

  // A refusal comes at once with the system's EAGAIN.
  const int32_t expected = c.granted ? 0 : EAGAIN;
  EXPECT_EQ(expected, lock_call(LOCK_INDEX_XB, t.index1, c.asked));
  EXPECT_EQ(expected, lock_call(LOCK_DATA_XB, t.data, c.asked));
  // Granted locks are released before the child releases its own.
  if (c.granted) {
    EXPECT_EQ(0, lock_call(UNLOCK_INDEX_XB, t.index1));
    EXPECT_EQ(0, lock_call(UNLOCK_DATA_XB, t.data));
  } else {
    // A refused first lock leaves no count and no flags.
    EXPECT_EQ(0u, stat_index(t.index1).lock_count);
    EXPECT_EQ(0u, stat_index(t.index1).state_flags);
  }

  holder.send("release");
  EXPECT_EQ("0", holder.receive());
  EXPECT_EQ("0", holder.receive());
  EXPECT_EQ(0, holder.finish());
  // Once the child has released and exited, exclusive locks on both files succeed.
  EXPECT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, t.data));
}

// Four mode pairs; only a held shared lock meeting a shared request is granted.
INSTANTIATE_TEST_SUITE_P(
    Modes, CrossProcessConflictTest,
    ::testing::Values(Conflict{0, 0, false}, Conflict{0, TX_LOCK_PACK_SHARED, false},
                      Conflict{TX_LOCK_PACK_SHARED, 0, false},
                      Conflict{TX_LOCK_PACK_SHARED, TX_LOCK_PACK_SHARED, true}));

// Two opens of one file in one process give two handles whose locks conflict with each other as
// separate holders.
TEST_F(WholeFileLockTest, TwoHandlesOfOneFileInOneProcessConflict) {
  int32_t first = 0;
  int32_t second = 0;
  ASSERT_EQ(0, open_data(paths_.data, &first));
  ASSERT_EQ(0, open_data(paths_.data, &second));
  ASSERT_NE(first, second);

  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, first));
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, second));
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, second, TX_LOCK_PACK_SHARED));
  EXPECT_EQ(1u, stat_data(first).lock_count);
  EXPECT_EQ(0u, stat_data(second).lock_count);

  // Lowering the first handle to shared lets the second share the file.
  ASSERT_EQ(0, lock_call(RELOCK_DATA_XB, first, TX_LOCK_PACK_SHARED));
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, second, TX_LOCK_PACK_SHARED));
  // Neither can raise its shared lock while the other shares the file; the
  // refused relock keeps the shared lock it had.
  EXPECT_EQ(EAGAIN, lock_call(RELOCK_DATA_XB, first));
  EXPECT_EQ(kFlagLocked | kFlagShared, stat_data(first).state_flags);
  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, second));
  // With the second handle gone, the relock to exclusive succeeds and then blocks even a shared
  // request.
  EXPECT_EQ(0, lock_call(RELOCK_DATA_XB, first));
  EXPECT_EQ(kFlagLocked, stat_data(first).state_flags);
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, second, TX_LOCK_PACK_SHARED));

  ASSERT_EQ(0, lock_call(UNLOCK_DATA_XB, first));
  // After the first handle's release, the second gets the file exclusive.
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, second));
}

TEST_F(WholeFileLockTest, ReleaseWhoseHeaderWriteFailsKeepsTheLock) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  int32_t second = 0;
  ASSERT_EQ(0, open_index(paths_.index1, t.data, &second));
  ASSERT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  ASSERT_EQ(0, add_row(t, 1));
  {
    FaultVectors faults;
    // The first write during the release fails with EIO.
    faults.fail_at(Service::kWrite, 1, EIO);
    EXPECT_EQ(EIO, lock_call(UNLOCK_INDEX_XB, t.index1));
  }
  // The count drops to 0, but the lock flag, the dirty flag and the system lock all remain.
  StatIndexPack stat = stat_index(t.index1);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(kFlagLocked | kFlagDirty, stat.state_flags);
  EXPECT_EQ(EAGAIN, lock_call(LOCK_INDEX_XB, second)) << "the lock is still held";

  // A lock taken meanwhile nests into the held one instead of re-reading
  // over the unwritten header.
  EXPECT_EQ(0, lock_call(LOCK_INDEX_XB, t.index1));
  // The nested lock brings lock_count back to 1, so the retried release writes the header and
  // gives up the system lock.
  EXPECT_EQ(1u, stat_index(t.index1).lock_count);
  EXPECT_EQ(0, lock_call(UNLOCK_INDEX_XB, t.index1));
  stat = stat_index(t.index1);
  EXPECT_EQ(0u, stat.lock_count);
  EXPECT_EQ(0u, stat.state_flags);
  EXPECT_EQ(1u, file_u32(paths_.index1, kIndexKeyCount));
  EXPECT_EQ(0, lock_call(LOCK_INDEX_XB, second));
}

TEST_F(WholeFileLockTest, RelockToSharedWhoseHeaderWriteFailsStaysExclusive) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  int32_t second = 0;
  ASSERT_EQ(0, open_data(paths_.data, &second));
  ASSERT_EQ(0, lock_call(LOCK_DATA_XB, t.data));
  ASSERT_EQ(0, add_row(t, 1));
  {
    FaultVectors faults;
    // The header commit fails before the mode change. The relock returns EIO without calling the
    // lock service, so the file stays exclusive and dirty.
    faults.fail_at(Service::kCommit, 1, EIO);
    EXPECT_EQ(EIO, lock_call(RELOCK_DATA_XB, t.data, TX_LOCK_PACK_SHARED));
    EXPECT_EQ(0u, faults.calls(Service::kLock));
  }
  EXPECT_EQ(kFlagLocked | kFlagDirty, stat_data(t.data).state_flags);
  EXPECT_EQ(EAGAIN, lock_call(LOCK_DATA_XB, second, TX_LOCK_PACK_SHARED));
  // The retry writes the header, with 1 record on disk, and only then lets another handle share.
  EXPECT_EQ(0, lock_call(RELOCK_DATA_XB, t.data, TX_LOCK_PACK_SHARED));
  EXPECT_EQ(kFlagLocked | kFlagShared, stat_data(t.data).state_flags);
  EXPECT_EQ(1u, file_u32(paths_.data, kDataRecordCount));
  EXPECT_EQ(0, lock_call(LOCK_DATA_XB, second, TX_LOCK_PACK_SHARED));
}

TEST_F(WholeFileLockTest, HandlesOfTheWrongKindOrUnknown) {
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  // Index functions reject a data handle with TX_WRONG_KIND, and handles 0 and 1000 with
  // TX_BAD_HANDLE.
  for (int32_t func : {LOCK_INDEX_XB, UNLOCK_INDEX_XB, RELOCK_INDEX_XB}) {
    EXPECT_EQ(TX_WRONG_KIND, lock_call(func, t.data)) << func;
    EXPECT_EQ(TX_BAD_HANDLE, lock_call(func, 0)) << func;
    EXPECT_EQ(TX_BAD_HANDLE, lock_call(func, 1000)) << func;
  }
  for (int32_t func : {LOCK_DATA_XB, UNLOCK_DATA_XB, RELOCK_DATA_XB}) {
    EXPECT_EQ(TX_WRONG_KIND, lock_call(func, t.index1)) << func;
    EXPECT_EQ(TX_BAD_HANDLE, lock_call(func, 0)) << func;
  }
  // call returns the status and also stores it in the pack.
  auto pack = make_pack<LockPack>(LOCK_INDEX_XB);
  pack.handle = t.data;
  EXPECT_EQ(TX_WRONG_KIND, call(pack));
  EXPECT_EQ(TX_WRONG_KIND, pack.status);
}

}  // namespace
}  // namespace tarvex::test
