// INSERT_XB: results, statuses and what stays after success and failure.
#include <array>
#include <cstring>
#include <vector>

#include "composite/composite_fixture.h"

namespace tarvex::test {
namespace {

class InsertTest : public CompositeTest {
 protected:
  void SetUp() override {
    CompositeTest::SetUp();
    open_tables();
    load(5);
  }
};

TEST_F(InsertTest, OneRowAddsOneRecordKeyedInEveryIndex) {
  Row row;
  make_insert_row(&row, emp_record("200000001", "Smith", "John", "D01"),
                  dept_record("D99", "Sales"));
  ASSERT_EQ(0, CallGate(&row.packs[0]));
  EXPECT_EQ(6, row.packs[0].record);
  EXPECT_EQ(-6, row.packs[1].record);
  EXPECT_EQ(6, row.packs[2].record);  // a new group: the department's own record
  EXPECT_EQ(0, std::memcmp(row.keys[0], "200000001", 9));
  EXPECT_EQ(0, std::memcmp(row.keys[1], "SmitJoh\0\0", 9));  // enumerator 0, big-endian
  Snapshot s = snapshot();
  EXPECT_EQ(6u, s.emp_records.size());
  EXPECT_EQ(6u, s.dept_records.size());
  EXPECT_EQ(row.emp, s.emp_records[5]);
  EXPECT_EQ("", check_indexes());
}

TEST_F(InsertTest, ExistingKeyInTheThirdPackUndoesTheWholeRow) {
  Snapshot before = snapshot();
  uint32_t size_before = emp_file_size();
  Row row;
  make_insert_row(&row, emp_record("300000001", "Jones", "Mary", "D02"),
                  dept_record("D02", "Taken"));  // D02 is already keyed
  row.packs[2].record = INT32_MIN;               // all three packs on the employee row...
  row.packs[2].record_buffer = row.emp.data();
  row.packs[2].handle = emp_ssn_;  // ...and the third stores the SSN a second time
  EXPECT_EQ(3, CallGate(&row.packs[0]));
  EXPECT_EQ(0, row.packs[0].status);
  EXPECT_EQ(0, row.packs[1].status);
  EXPECT_EQ(TX_KEY_EXISTS, row.packs[2].status);
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(size_before, emp_file_size());  // cut back on disk too
  EXPECT_EQ("", check_indexes());
}

TEST_F(InsertTest, DuplicatesGetTheNextEnumerator) {
  // The five loaded rows all have the key data "Lnam"+"Fna" (enumerators 0 to
  // 4); two more rows with that key data get 5 and 6.
  std::vector<uint8_t> enumerators;
  for (int i = 0; i < 2; ++i) {
    Row row;
    make_insert_row(&row, emp_record(i == 0 ? "400000001" : "400000002", "Lname0", "Fname", "D01"),
                    "");
    ASSERT_EQ(0, CallGate(&row.packs[0]));
    enumerators.push_back(row.keys[1][8]);
  }
  EXPECT_EQ(std::vector<uint8_t>({5, 6}), enumerators);
  EXPECT_EQ("", check_indexes());
}

TEST_F(InsertTest, SkipByteRecordIsKeyedAllTheSame) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  Row row;
  make_insert_row(&row, emp_record("500000001", "Gone", "Away", "D01"), "");
  row.emp[0] = '*';
  ASSERT_EQ(0, CallGate(&row.packs[0]));
  EXPECT_EQ(6u, snapshot().keys[0].size());
}

struct RefusedCase {
  const char* what;
  int32_t first_record;  // record field of pack 1
  int32_t index_handle;  // 0: the SSN index
  bool roll_back_end;    // next of the last pack is the all-ones address
  int32_t result;
  int32_t status;
};

class InsertRefusedTest : public InsertTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(InsertRefusedTest, ChangesNothing) {
  const RefusedCase& c = GetParam();
  Snapshot before = snapshot();
  uint32_t size_before = emp_file_size();
  Row row;
  make_insert_row(&row, emp_record("600000001", "Brown", "Ann", "D03"), "");
  row.packs[0].record = c.first_record;
  if (c.index_handle != 0) row.packs[0].handle = c.index_handle == -1 ? emp_ : c.index_handle;
  if (c.roll_back_end) row.packs[1].next = static_cast<AccessPack*>(TX_LIST_END_ROLLBACK);
  EXPECT_EQ(c.result, CallGate(&row.packs[0])) << c.what;
  AccessPack& failing = row.packs[(c.result < 0 ? -c.result : c.result) - 1];
  EXPECT_EQ(c.status, failing.status) << c.what;
  EXPECT_EQ(before, snapshot()) << c.what;
  EXPECT_EQ(size_before, emp_file_size()) << c.what;
  EXPECT_EQ("", check_indexes()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertRefusedTest,
    ::testing::Values(
        RefusedCase{"previous record in the first pack", INT32_MIN, 0, false, -1,
                    TX_INSERT_BAD_PREVIOUS},
        RefusedCase{"positive record number", 3, 0, false, -1, TX_INSERT_POSITIVE_RECORD},
        RefusedCase{"unknown index handle", 0, 999, false, -1, TX_BAD_HANDLE},
        RefusedCase{"data handle as index handle", 0, -1, false, -1, TX_WRONG_KIND},
        RefusedCase{"list ending with the all-ones address", 0, 0, true, -2, TX_LIST_ROLLED_BACK}));

// -n stores a key for an existing record; a number beyond the record count
// would key a record that is not there.
TEST_F(InsertTest, KeyForARecordBeyondTheCountIsRefusedAndUndone) {
  Snapshot before = snapshot();
  Row row;
  make_insert_row(&row, emp_record("400000001", "Brown", "Ann", "D03"), "");
  row.packs[1].record = -7;  // pack 1 adds record 6, the last there is
  EXPECT_EQ(-2, CallGate(&row.packs[0]));
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, row.packs[1].status);
  EXPECT_EQ(before, snapshot());  // pack 1's record and key are gone again
  EXPECT_EQ("", check_indexes());
}

TEST_F(InsertTest, PreviousRecordOfAnotherDataFileIsRefused) {
  Row row;
  make_insert_row(&row, emp_record("700000001", "Grey", "Tom", "D04"), dept_record("D77", "Other"));
  row.packs[2].record = INT32_MIN;  // the department index cannot reuse an employee
  EXPECT_EQ(-3, CallGate(&row.packs[0]));
  EXPECT_EQ(TX_INSERT_BAD_PREVIOUS, row.packs[2].status);
  EXPECT_EQ(5u, snapshot().emp_records.size());
}

TEST_F(InsertTest, The257thPackIsRefusedAndEverythingUndone) {
  Snapshot before = snapshot();
  std::vector<AccessPack> packs(257);
  std::vector<std::string> records(257);
  std::vector<std::array<uint8_t, 64>> keys(257);
  for (int i = 0; i < 257; ++i) {
    char ssn[16];
    std::snprintf(ssn, sizeof ssn, "8%08d", i);
    records[i] = emp_record(ssn, "Many", "Rows", "D01");
    packs[i] = make_pack<AccessPack>(INSERT_XB);
    packs[i].handle = emp_ssn_;
    packs[i].record_buffer = records[i].data();
    packs[i].key_buffer = keys[i].data();
    packs[i].next = i + 1 < 257 ? &packs[i + 1] : nullptr;
  }
  packs[256].status = 12345;
  EXPECT_EQ(257, CallGate(packs.data()));
  EXPECT_EQ(TX_TOO_MANY_PACKS, packs[256].status);
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ("", check_indexes());
}

TEST_F(InsertTest, LaterPacksAreUntouchedAfterAFailure) {
  Row row;
  make_insert_row(&row, emp_record("100000001", "Dup", "Ssn", "D01"),  // SSN of row 1
                  dept_record("D55", "Never"));
  row.packs[2].status = 4242;
  EXPECT_EQ(1, CallGate(&row.packs[0]));
  EXPECT_EQ(TX_KEY_EXISTS, row.packs[0].status);
  EXPECT_EQ(4242, row.packs[2].status);
}

TEST_F(InsertTest, HeaderOnDiskAfterEachPackWhenAsked) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_HEADER_EACH_PACK, 1));
  Row row;
  make_insert_row(&row, emp_record("900000001", "Disk", "Count", "D01"), "");
  ASSERT_EQ(0, CallGate(&row.packs[0]));
  std::string bytes = read_file_bytes(dir_ + "/emp.dbf");
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(6, static_cast<uint8_t>(bytes[4]));
  EXPECT_EQ(0x1A, static_cast<uint8_t>(bytes.back()));
}

TEST_F(InsertTest, MissingKeyBuilderIsReportedInTheFirstPack) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_BUILD, 0));
  Row row;
  make_insert_row(&row, emp_record("910000001", "No", "Builder", "D01"), "");
  EXPECT_EQ(1, CallGate(&row.packs[0]));
  EXPECT_EQ(TX_NO_KEY_BUILDER, row.packs[0].status);
}

}  // namespace
}  // namespace tarvex::test
