// UPDATE_XB: results, statuses, and records and keys after success and failure.
#include <cstring>

#include "composite/composite_fixture.h"

namespace tarvex::test {
namespace {

// Each test starts with five loaded rows: records 1 to 5 with SSNs 100000000 to 100000004, all
// with name key data "LnamFna".
class UpdateTest : public CompositeTest {
 protected:
  void SetUp() override {
    CompositeTest::SetUp();
    open_tables();
    load(5);
  }

  // Packs over employee record `record` for the SSN and name indexes, both
  // pointing at `image`.
  void make_employee_update(int32_t record, std::string* image) {
    // Chains two UPDATE_XB packs, first the SSN index and then the name index. Both name the same
    // record and image, and each has its own key buffer in keys_.
    const int32_t handles[2] = {emp_ssn_, emp_name_};
    for (int i = 0; i < 2; ++i) {
      packs_[i] = make_pack<AccessPack>(UPDATE_XB);
      packs_[i].handle = handles[i];
      packs_[i].record = record;
      packs_[i].record_buffer = image->data();
      packs_[i].key_buffer = keys_[i];
      packs_[i].next = i == 0 ? &packs_[1] : nullptr;
    }
  }

  // Record numbers start at 1, so record 3 is emp_records[2]. The at() call throws for a record
  // that is not there.
  std::string employee(int32_t record) { return snapshot().emp_records.at(record - 1); }

  // These arrays are members, so the pointers set in make_employee_update stay valid for the whole
  // test.
  AccessPack packs_[2];
  uint8_t keys_[2][64] = {};
};

TEST_F(UpdateTest, UnchangedRecordTouchesNothing) {
  Snapshot before = snapshot();
  std::string image = employee(3);
  make_employee_update(3, &image);
  EXPECT_EQ(0, CallGate(&packs_[0]));
  EXPECT_EQ(before, snapshot());
}

TEST_F(UpdateTest, ChangeOutsideTheKeysWritesTheRecordOnly) {
  Snapshot before = snapshot();
  std::string image = employee(3);
  // Offset 42 = 1 + 9 + 16 + 16 is the DEPT field.
  image.replace(42, 3, "D99");  // DEPT is in no employee key
  make_employee_update(3, &image);
  EXPECT_EQ(0, CallGate(&packs_[0]));
  Snapshot after = snapshot();
  EXPECT_EQ(image, after.emp_records[2]);
  EXPECT_EQ(before.keys, after.keys);
}

TEST_F(UpdateTest, ChangedKeyMovesInEveryIndexAndTheRecordIsWrittenOnce) {
  std::string image = employee(2);
  // Byte 1 is the first SSN digit, and adding 2 turns '1' into '3'.
  image[1] += 2;  // SSN 100000001 becomes 300000001
  // Offset 10 starts LNAME. "Zebra " replaces its first 6 bytes, so the name key data becomes
  // "Zebr"+"Fna".
  image.replace(10, 6, "Zebra ");
  std::string second = image;
  second.replace(42, 3, "XXX");  // the second pack's image is never written
  make_employee_update(2, &image);
  packs_[1].record_buffer = second.data();
  ASSERT_EQ(0, CallGate(&packs_[0]));
  Snapshot after = snapshot();
  EXPECT_EQ(image, after.emp_records[1]);
  EXPECT_EQ(0, std::memcmp(keys_[0], "300000001", 9));
  EXPECT_EQ(0, std::memcmp(keys_[1], "ZebrFna\0\0", 9));
  // "300000001" sorts after every 1000000nn, so it is the last SSN key, on record 2.
  EXPECT_EQ(std::make_pair(std::string("300000001"), 2), after.keys[0].back());
  EXPECT_EQ(2, after.keys[1].back().second);
  // Both counts stay 5, because the keys are moved, not added.
  EXPECT_EQ(5u, after.keys[0].size());
  EXPECT_EQ(5u, after.keys[1].size());
  EXPECT_EQ("", check_indexes());
}

// The record is written once, from the first pack's image; a later pack
// that names it with another image must not give its index a key the record
// does not have.
TEST_F(UpdateTest, EveryKeyOfARecordIsBuiltFromTheImageWritten) {
  // The second pack's image carries a new name, but the name key must follow the first image, so
  // record 2 keeps one "Lnam" key.
  std::string image = employee(2);
  image[1] += 2;  // a new SSN
  std::string other = image;
  other.replace(10, 6, "Zebra ");  // a new name, in the second pack only
  make_employee_update(2, &image);
  packs_[1].record_buffer = other.data();
  ASSERT_EQ(0, CallGate(&packs_[0]));
  Snapshot after = snapshot();
  EXPECT_EQ(image, after.emp_records[1]);
  int keyed = 0;
  for (const auto& [key, record] : after.keys[1]) {
    if (record != 2) continue;
    ++keyed;
    EXPECT_EQ("Lnam", key.substr(0, 4));  // the name the record holds
  }
  EXPECT_EQ(1, keyed);
  EXPECT_EQ("", check_indexes());
}

TEST_F(UpdateTest, NewKeyThatExistsRestoresEverything) {
  Snapshot before = snapshot();
  std::string image = employee(2);
  // Record 2 holds SSN 100000001. The failure is in pack 1, so the result is 1 and its status sits
  // in packs_[0].
  image.replace(1, 9, "100000004");  // the SSN of record 5
  make_employee_update(2, &image);
  EXPECT_EQ(1, CallGate(&packs_[0]));
  EXPECT_EQ(TX_KEY_EXISTS, packs_[0].status);
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ("", check_indexes());
}

TEST_F(UpdateTest, ListEndingWithTheAllOnesAddressIsUndone) {
  Snapshot before = snapshot();
  std::string image = employee(4);
  image.replace(1, 9, "777777777");
  image.replace(10, 4, "Wxyz");
  make_employee_update(4, &image);
  // Both packs can succeed, yet a list ending with this address is undone. The result -2 and the
  // status point at pack 2.
  packs_[1].next = static_cast<AccessPack*>(TX_LIST_END_ROLLBACK);
  EXPECT_EQ(-2, CallGate(&packs_[0]));
  EXPECT_EQ(TX_LIST_ROLLED_BACK, packs_[1].status);
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ("", check_indexes());
}

// Each case sets the record numbers of both packs, along with the expected result and the status
// found in pack `failing`.
struct UpdateRefusedCase {
  const char* what;
  int32_t first_record;
  int32_t second_record;
  int32_t result;
  int32_t status;
  int failing;  // 1-based pack holding the status
};

class UpdateRefusedTest : public UpdateTest,
                          public ::testing::WithParamInterface<UpdateRefusedCase> {};

TEST_P(UpdateRefusedTest, ChangesNothing) {
  const UpdateRefusedCase& c = GetParam();
  Snapshot before = snapshot();
  std::string image = employee(1);
  // 555555555 is no loaded SSN, so any refusal comes from the record numbers alone.
  image.replace(1, 9, "555555555");
  make_employee_update(c.first_record, &image);
  packs_[1].record = c.second_record;
  EXPECT_EQ(c.result, CallGate(&packs_[0])) << c.what;
  EXPECT_EQ(c.status, packs_[c.failing - 1].status) << c.what;
  EXPECT_EQ(before, snapshot()) << c.what;
}

// (0,0) leaves no pack naming a record, so pack 2 reports it. Record 9 is beyond the 5 loaded, and
// -1 gives the positive result 1.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateRefusedTest,
                         ::testing::Values(UpdateRefusedCase{"no pack names a record", 0, 0, -2,
                                                             TX_UPDATE_NO_RECORD, 2},
                                           UpdateRefusedCase{"record beyond the record count", 9, 0,
                                                             -1, TX_BAD_RECORD_NUMBER, 1},
                                           UpdateRefusedCase{"negative record number", -1, 0, 1,
                                                             TX_UPDATE_NOT_SAVED, 1}));

// The second pack names record 0 and is skipped, so only the SSN index gets the new key. With
// headers written after each pack, the name index's header is written anyway.
TEST_F(UpdateTest, RecordZeroPackIsSkippedButItsHeaderFlushed) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_HEADER_EACH_PACK, 1));
  std::string image = employee(1);
  image.replace(1, 9, "123123123");
  make_employee_update(1, &image);
  packs_[1].record = 0;
  ASSERT_EQ(0, CallGate(&packs_[0]));
  StatIndexPack stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat.handle = emp_name_;
  ASSERT_EQ(0, call(stat));
  EXPECT_EQ(0u, stat.state_flags & 1u);  // its header was written
  Snapshot after = snapshot();
  // "123123123" sorts after every 1000000nn, so it is the last SSN key.
  EXPECT_EQ("123123123", after.keys[0].back().first);
}

}  // namespace
}  // namespace tarvex::test
