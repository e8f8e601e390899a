// Walks over neighbouring records under the handle's whole-file lock are
// served from a read-ahead block: fewer reads, the same bytes, and nothing
// stale once this handle wrote a record, another handle of the process wrote
// one, or a write failed. Without the lock every read goes to the file.
#include <string>
#include <vector>

#include "data_fixture.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kRecords = 2000;

class RecordReadAheadTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    file_ = path("walk.dbf");
    ASSERT_EQ(0, make_table(file_, kRecords, &handle_));
    ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle_));
  }
  // Record `number` as make_table wrote it.
  static std::string expected(uint32_t number) { return record_text(number - 1); }
  std::string at(int32_t handle, uint32_t number) {
    std::string record;
    EXPECT_EQ(0, get(handle, int32_t(number), &record)) << number;
    return record;
  }
  // The record as the file holds it.
  std::string on_disk(uint32_t number) {
    const std::string bytes = read_file_bytes(file_);
    const uint32_t header = le16_at(bytes, 8);
    return bytes.substr(header + (number - 1) * 19, 19);
  }
  int32_t lock_records(int32_t func, uint32_t first, uint32_t count, bool shared = false) {
    auto pack = make_pack<LockPack>(func);
    pack.handle = handle_;
    pack.data_mode = shared ? TX_LOCK_PACK_SHARED : 0;
    pack.first_record = first;
    pack.record_count = count;
    return call(pack);
  }
  std::string changed(uint32_t i) {
    std::string record = expected(i);
    record.replace(1, 4, "CHG!");
    return record;
  }

  std::string file_;
  int32_t handle_ = 0;
};

TEST_F(RecordReadAheadTest, WalksUnderALockReadManyRecordsPerTransfer) {
  for (bool locked : {true, false}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(std::string(locked ? "locked " : "unlocked ") +
                   (forward ? "forward" : "backward"));
      if (locked) ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0, true));
      FaultVectors counting;
      for (uint32_t k = 0; k < kRecords; ++k) {
        const uint32_t number = forward ? k + 1 : kRecords - k;
        ASSERT_EQ(expected(number), at(handle_, number));
      }
      if (locked) {
        // 19-byte records, 16 KB per transfer: 862 per read after the first two.
        EXPECT_LE(counting.calls(Service::kRead), 5u);
        ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 0, 0));
      } else {
        EXPECT_EQ(kRecords, counting.calls(Service::kRead));
      }
    }
  }
}

TEST_F(RecordReadAheadTest, WritesOfThisHandleAreSeenByTheWalk) {
  ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0));
  ASSERT_EQ(expected(1), at(handle_, 1));
  ASSERT_EQ(expected(2), at(handle_, 2));  // the block now holds 2 onward
  FaultVectors counting;
  ASSERT_EQ(0, update(handle_, 3, changed(3)));
  ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle_, 4));
  EXPECT_EQ(changed(3), at(handle_, 3));
  EXPECT_EQ("*" + expected(4).substr(1), at(handle_, 4));
  EXPECT_EQ(expected(5), at(handle_, 5));
  EXPECT_EQ(0u, counting.calls(Service::kRead));  // the block stayed in use
  ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 0, 0));
}

// A second handle of the same file in this process writes record 3 and
// deletes record 4 while the first walks: the walk reads what the file holds,
// whether the first handle holds a lock or not.
TEST_F(RecordReadAheadTest, AnotherHandlesWritesAreSeenAtOnce) {
  int32_t other = 0;
  ASSERT_EQ(0, open(file_, &other));
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    if (locked) ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0, true));
    const uint32_t first = locked ? 10 : 1;
    ASSERT_EQ(at(handle_, first), on_disk(first));
    ASSERT_EQ(at(handle_, first + 1), on_disk(first + 1));  // read ahead from here on
    ASSERT_EQ(0, update(other, first + 2, changed(first + 2)));
    ASSERT_EQ(0, record_call(DELETE_RECORD_XB, other, first + 3));
    EXPECT_EQ(changed(first + 2), at(handle_, first + 2));
    EXPECT_EQ("*" + expected(first + 3).substr(1), at(handle_, first + 3));
    EXPECT_EQ(expected(first + 4), at(handle_, first + 4));
    if (locked) ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 0, 0));
  }
  ASSERT_EQ(0, close(other));
}

// Only writes to the walked file make the block stale: a write to another
// file (an index, another table) leaves it in use, while a plain file code's
// write to this file is seen at once.
TEST_F(RecordReadAheadTest, OnlyWritesToTheWalkedFileMakeTheBlockStale) {
  int32_t other = 0;
  ASSERT_EQ(0, make_table(path("other.dbf"), 10, &other));
  for (bool same_file : {false, true}) {
    SCOPED_TRACE(same_file ? "a plain write to the walked file" : "a write to another file");
    const uint32_t first = same_file ? 20 : 1;
    ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0, true));
    ASSERT_EQ(expected(first), at(handle_, first));
    ASSERT_EQ(expected(first + 1), at(handle_, first + 1));  // read ahead from here on
    auto open_pack = make_pack<FilePack>(OPEN_FILE_XB);
    const std::string name = same_file ? file_ : path("other.dbf");
    open_pack.name = name.c_str();
    open_pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
    ASSERT_EQ(0, call(open_pack));
    // Record first + 2 of the walked file, or the same offset of the other.
    const std::string bytes = read_file_bytes(file_);
    auto seek = make_pack<FilePack>(SEEK_FILE_XB);
    seek.handle = open_pack.handle;
    seek.offset = le16_at(bytes, 8) + (first + 1) * 19 + 1;
    ASSERT_EQ(0, call(seek));
    char text[] = "PLN!";
    auto write = make_pack<FilePack>(WRITE_FILE_XB);
    write.handle = open_pack.handle;
    write.buffer = text;
    write.count = 4;
    FaultVectors counting;
    ASSERT_EQ(0, call(write));
    std::string now = expected(first + 2);
    if (same_file) now.replace(1, 4, "PLN!");
    EXPECT_EQ(now, at(handle_, first + 2));
    EXPECT_EQ(same_file ? 1u : 0u, counting.calls(Service::kRead));
    auto close_pack = make_pack<FilePack>(CLOSE_FILE_XB);
    close_pack.handle = open_pack.handle;
    ASSERT_EQ(0, call(close_pack));
    ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 0, 0));
  }
  ASSERT_EQ(0, close(other));
}

TEST_F(RecordReadAheadTest, AFailedWriteLeavesTheWalkReadingTheFile) {
  ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0));
  ASSERT_EQ(expected(1), at(handle_, 1));
  ASSERT_EQ(expected(2), at(handle_, 2));
  {
    FaultVectors faults;
    faults.fail_write_after_bytes(7);  // 7 of the 19 bytes land
    EXPECT_EQ(TX_DISK_FULL, update(handle_, 3, changed(3)));
  }
  const std::string landed = on_disk(3);
  ASSERT_NE(expected(3), landed);
  EXPECT_EQ(landed, at(handle_, 3));
  EXPECT_EQ(expected(4), at(handle_, 4));
}

TEST_F(RecordReadAheadTest, AFileShorterThanItsCountFailsWhereTheRecordsEnd) {
  ASSERT_EQ(0, close(handle_));
  const std::string bytes = read_file_bytes(file_);
  cut_file(file_, uint32_t(bytes.size()) - 1 - 19 * 100 - 5);  // record 1900 is cut short
  ASSERT_EQ(0, open(file_, &handle_));
  ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0, true));
  for (uint32_t i = 1; i < 1900; ++i) ASSERT_EQ(expected(i), at(handle_, i));
  std::string record;
  EXPECT_EQ(TX_SHORT_READ, get(handle_, 1900, &record));
}

}  // namespace
}  // namespace tarvex::test
