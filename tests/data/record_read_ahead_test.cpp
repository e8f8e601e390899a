// Walks over neighbouring records are served from a read-ahead block: fewer
// reads, the same bytes, and nothing stale once this handle wrote a record,
// another handle's change was made visible by a lock, or a write failed.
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
    const uint32_t header = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8;
    return bytes.substr(header + (number - 1) * 19, 19);
  }
  int32_t lock_records(int32_t func, uint32_t first, uint32_t count) {
    auto pack = make_pack<LockPack>(func);
    pack.handle = handle_;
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

TEST_F(RecordReadAheadTest, WalksInBothDirectionsReadManyRecordsPerTransfer) {
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    FaultVectors counting;
    for (uint32_t k = 0; k < kRecords; ++k) {
      const uint32_t number = forward ? k + 1 : kRecords - k;
      ASSERT_EQ(expected(number), at(handle_, number));
    }
    // 19-byte records, 16 KB per transfer: 862 per read after the first two.
    EXPECT_LE(counting.calls(Service::kRead), 5u);
  }
}

TEST_F(RecordReadAheadTest, WritesOfThisHandleAreSeenByTheWalk) {
  ASSERT_EQ(expected(1), at(handle_, 1));
  ASSERT_EQ(expected(2), at(handle_, 2));  // the block now holds 2 onward
  ASSERT_EQ(0, update(handle_, 3, changed(3)));
  ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle_, 4));
  EXPECT_EQ(changed(3), at(handle_, 3));
  EXPECT_EQ("*" + expected(4).substr(1), at(handle_, 4));
  EXPECT_EQ(expected(5), at(handle_, 5));
}

TEST_F(RecordReadAheadTest, AnotherHandlesChangeIsSeenAfterALockOrOnARepeatedRead) {
  int32_t other = 0;
  ASSERT_EQ(0, open(file_, &other));
  ASSERT_EQ(expected(10), at(handle_, 10));
  ASSERT_EQ(expected(11), at(handle_, 11));  // the block holds 11 onward
  ASSERT_EQ(0, update(other, 12, changed(12)));
  ASSERT_EQ(0, update(other, 20, changed(20)));
  ASSERT_EQ(0, update(other, 30, changed(30)));

  // A step of the walk still sees what was read ahead; reading the same
  // record again goes to the file.
  EXPECT_EQ(expected(12), at(handle_, 12));
  EXPECT_EQ(changed(12), at(handle_, 12));
  // A record-range lock forgets the block.
  for (uint32_t i = 13; i <= 19; ++i) ASSERT_EQ(expected(i), at(handle_, i));
  ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 20, 1));
  EXPECT_EQ(changed(20), at(handle_, 20));
  ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 20, 1));
  // So does a whole-file lock (it re-reads the header).
  for (uint32_t i = 21; i <= 29; ++i) ASSERT_EQ(expected(i), at(handle_, i));
  ASSERT_EQ(0, lock_records(LOCK_DATA_XB, 0, 0));
  EXPECT_EQ(changed(30), at(handle_, 30));
  ASSERT_EQ(0, lock_records(UNLOCK_DATA_XB, 0, 0));
  ASSERT_EQ(0, close(other));
}

TEST_F(RecordReadAheadTest, AFailedWriteLeavesTheWalkReadingTheFile) {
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
  for (uint32_t i = 1; i < 1900; ++i) ASSERT_EQ(expected(i), at(handle_, i));
  std::string record;
  EXPECT_EQ(TX_SHORT_READ, get(handle_, 1900, &record));
}

}  // namespace
}  // namespace tarvex::test
