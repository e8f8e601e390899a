// The memo codes through the CallGate, and the memo steps of the data-file
// codes: create, open, close, header write and re-read, backup.
#include <string>

#include "memo_fixture.h"
#include "memo_table.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

using MemoGateTest = MemoTableTest;

std::string memo_header_on_disk(const std::string& file) {
  return read_file_bytes(file).substr(0, 24);
}

TEST_F(MemoGateTest, MemoCodesFillTheirPacks) {
  const std::string file = path("emp.dbf");
  ASSERT_EQ(0, create(file));
  ASSERT_EQ(512u, read_file_bytes(path("emp.dbt")).size());
  int32_t h = 0;
  ASSERT_EQ(0, open(file, &h));

  const std::string text = pattern(100, 1);
  EXPECT_EQ(1u, add_memo(h, text));
  EXPECT_EQ(text, get_memo(h, 1));

  // A part of the memo: offset and count in, bytes delivered out.
  std::string out(1000, '\0');
  auto get = memo_pack(GET_MEMO_XB, h, 1);
  get.buffer = out.data();
  get.offset = 90;
  get.count = 1000;
  EXPECT_EQ(0, call(get));
  EXPECT_EQ(10u, get.count);
  EXPECT_EQ(text.substr(90), out.substr(0, 10));

  // Growth past the block moves the memo: the new number comes back.
  EXPECT_EQ(2u, update_memo(h, 1, 500, "0123456789"));
  EXPECT_EQ(2u, truncate_memo(h, 2, 20));  // truncation keeps the number
  EXPECT_EQ(text.substr(0, 20), get_memo(h, 2));
  EXPECT_EQ(0, delete_memo(h, 2));
  auto size = memo_pack(GET_MEMO_SIZE_XB, h, 2);
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, call(size));
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, size.status);
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, BadInputsGetTheirStatuses) {
  ASSERT_EQ(0, create(path("emp.dbf")));
  int32_t h = 0;
  ASSERT_EQ(0, open(path("emp.dbf"), &h));
  ASSERT_EQ(1u, add_memo(h, "some text"));
  char buffer[16];
  struct Case {
    const char* what;
    int32_t func;
    int32_t handle;
    void* buffer;
    uint32_t memo, count;
    int32_t status;
  };
  const Case cases[] = {
      {"unknown handle", GET_MEMO_SIZE_XB, 12345, buffer, 1, 1, TX_BAD_HANDLE},
      {"handle 0", ADD_MEMO_XB, 0, buffer, 0, 1, TX_BAD_HANDLE},
      {"size of memo 0", GET_MEMO_SIZE_XB, h, buffer, 0, 1, TX_MEMO_NUMBER_ZERO},
      {"get memo 0", GET_MEMO_XB, h, buffer, 0, 5, TX_MEMO_NUMBER_ZERO},
      {"get without buffer", GET_MEMO_XB, h, nullptr, 1, 5, TX_NO_MEMO_BUFFER},
      {"add without buffer", ADD_MEMO_XB, h, nullptr, 0, 5, TX_NO_MEMO_BUFFER},
      {"add 0 bytes", ADD_MEMO_XB, h, buffer, 0, 0, TX_MEMO_LENGTH_ZERO},
      {"update 0 bytes", UPDATE_MEMO_XB, h, buffer, 1, 0, TX_MEMO_LENGTH_ZERO},
      {"update memo 0", UPDATE_MEMO_XB, h, buffer, 0, 1, TX_MEMO_NUMBER_ZERO},
      {"truncate not shorter", UPDATE_MEMO_XB, h, nullptr, 1, 9, TX_MEMO_NOT_SHORTER},
      {"delete memo 0", DELETE_MEMO_XB, h, buffer, 0, 0, TX_MEMO_BLOCK_ZERO},
  };
  for (const Case& c : cases) {
    auto pack = memo_pack(c.func, c.handle, c.memo);
    pack.buffer = c.buffer;
    pack.count = c.count;
    EXPECT_EQ(c.status, call(pack)) << c.what;
    EXPECT_EQ(c.status, pack.status) << c.what;
  }
  // GET_MEMO_XB reports 0 bytes for memo 0 and for an offset past the data.
  auto get = memo_pack(GET_MEMO_XB, h, 0);
  get.buffer = buffer;
  get.count = 5;
  EXPECT_EQ(TX_MEMO_NUMBER_ZERO, call(get));
  EXPECT_EQ(0u, get.count);
  get = memo_pack(GET_MEMO_XB, h, 1);
  get.buffer = buffer;
  get.offset = 9;
  get.count = 5;
  EXPECT_EQ(TX_MEMO_OFFSET, call(get));
  EXPECT_EQ(0u, get.count);
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, TableWithoutMemosGetsOneFromMemoFile) {
  const std::string file = path("plain.dbf");
  ASSERT_EQ(0, create(file, 3));
  EXPECT_FALSE(file_exists(path("plain.dbt")));
  int32_t h = 0;
  ASSERT_EQ(0, open(file, &h));
  for (int32_t func :
       {GET_MEMO_SIZE_XB, GET_MEMO_XB, ADD_MEMO_XB, UPDATE_MEMO_XB, DELETE_MEMO_XB}) {
    auto pack = memo_pack(func, h, 1);
    pack.buffer = const_cast<char*>("x");
    pack.count = 1;
    EXPECT_EQ(TX_NO_MEMO_FILE, call(pack)) << func;
  }
  for (uint32_t sub : {3u, 4u, 5u}) EXPECT_EQ(TX_NO_MEMO_FILE, memo_file(h, sub)) << sub;
  EXPECT_EQ(TX_BAD_FUNCTION, memo_file(h, 0));
  EXPECT_EQ(TX_BAD_FUNCTION, memo_file(h, 6));
  EXPECT_EQ(TX_BAD_HANDLE, memo_file(0, 2));

  // 1 creates the memo file and marks the version byte; 2 opens it.
  ASSERT_EQ(0, memo_file(h, 1));
  EXPECT_EQ(512u, read_file_bytes(path("plain.dbt")).size());
  EXPECT_EQ(TX_FILE_EXISTS, memo_file(h, 1));
  ASSERT_EQ(0, memo_file(h, 2));
  ASSERT_EQ(0, memo_file(h, 2));  // already open: stays as it is
  EXPECT_EQ(1u, add_memo(h, "hello"));
  EXPECT_EQ(TX_HEADER_CHANGED, memo_file(h, 4));
  EXPECT_EQ(le32(1), memo_header_on_disk(path("plain.dbt")).substr(0, 4));
  ASSERT_EQ(0, memo_file(h, 5));
  EXPECT_EQ(le32(2), memo_header_on_disk(path("plain.dbt")).substr(0, 4));
  EXPECT_EQ(0, memo_file(h, 4));
  EXPECT_EQ(0, memo_file(h, 3));
  EXPECT_EQ(TX_NO_MEMO_FILE, memo_file(h, 3));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
  EXPECT_EQ(0x8B, read_file_bytes(file)[0] & 0xFF);

  // The table now opens with its memo file.
  ASSERT_EQ(0, open(file, &h));
  EXPECT_EQ("hello", get_memo(h, 1));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, MemoHeaderTravelsWithTheDataHeader) {
  const std::string file = path("emp.dbf"), memo = path("emp.dbt");
  ASSERT_EQ(0, create(file));
  int32_t h = 0;
  ASSERT_EQ(0, open(file, &h));
  add_memo(h, "first");
  // STAT_DATA_XB shows the memo state.
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = h;
  ASSERT_EQ(0, call(stat));
  EXPECT_NE(0, stat.memo_handle);
  EXPECT_EQ(512u, stat.memo_block_size);
  EXPECT_EQ(1u, stat.memo_flags);

  EXPECT_EQ(TX_HEADER_CHANGED, handle_call(READ_DATA_HEADER_XB, h));
  // The memo change put the "not closed cleanly" mark into byte 14 of the
  // data file; the flush writes the memo header and clears the mark, and
  // nothing else of the unchanged data header.
  std::string data_before = read_file_bytes(file);
  EXPECT_EQ('\x01', data_before[14]);
  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, h));
  data_before[14] = '\0';
  EXPECT_EQ(data_before, read_file_bytes(file));
  EXPECT_EQ(le32(2), memo_header_on_disk(memo).substr(0, 4));
  EXPECT_EQ(0, handle_call(READ_DATA_HEADER_XB, h));

  add_memo(h, "second");
  ASSERT_EQ(0, handle_call(CLOSE_DATA_XB, h));
  EXPECT_EQ(le32(3), memo_header_on_disk(memo).substr(0, 4));

  ASSERT_EQ(0, open(file, &h));
  EXPECT_EQ("first", get_memo(h, 1));
  EXPECT_EQ("second", get_memo(h, 2));
  EXPECT_EQ(3u, add_memo(h, "third"));
  ASSERT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, LetterCaseOfTheMemoFileFollowsTheDataFile) {
  ASSERT_EQ(0, create(path("EMP.DBF")));
  EXPECT_TRUE(file_exists(path("EMP.DBT")));
  EXPECT_FALSE(file_exists(path("EMP.dbt")));
  ASSERT_EQ(0, create(path("emp.dbf")));
  EXPECT_TRUE(file_exists(path("emp.dbt")));
  int32_t h = 0;
  ASSERT_EQ(0, open(path("EMP.DBF"), &h));
  EXPECT_EQ(1u, add_memo(h, "upper"));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
  EXPECT_EQ(512u, read_file_bytes(path("emp.dbt")).size());  // untouched
}

TEST_F(MemoGateTest, MissingMemoFileOpensWith8701) {
  const std::string file = path("emp.dbf");
  ASSERT_EQ(0, create(file));
  std::remove(path("emp.dbt").c_str());
  int32_t h = 0;
  EXPECT_EQ(TX_MEMO_NOT_OPENED, open(file, &h));
  ASSERT_NE(0, h);
  auto size = memo_pack(GET_MEMO_SIZE_XB, h, 1);
  EXPECT_EQ(TX_NO_MEMO_FILE, call(size));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, BackupCopiesTheMemoFileUnlessTheHandleIsNegated) {
  ASSERT_EQ(0, create(path("emp.dbf")));
  int32_t h = 0;
  ASSERT_EQ(0, open(path("emp.dbf"), &h));
  add_memo(h, pattern(700, 1));
  auto backup = make_pack<CopyPack>(BACKUP_FILE_XB);
  const std::string copy = path("copy.dbf");
  backup.handle = h;
  backup.file_name = copy.c_str();
  ASSERT_EQ(0, call(backup));
  EXPECT_EQ(read_file_bytes(path("emp.dbt")), read_file_bytes(path("copy._bt")));
  EXPECT_EQ(le32(3), memo_header_on_disk(path("copy._bt")).substr(0, 4));

  const std::string only = path("ONLY.DBF");
  backup.handle = -h;
  backup.file_name = only.c_str();
  ASSERT_EQ(0, call(backup));
  EXPECT_TRUE(file_exists(only));
  EXPECT_FALSE(file_exists(path("ONLY._BT")));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

TEST_F(MemoGateTest, CopyOfTheStructureGetsANewEmptyMemoFile) {
  ASSERT_EQ(0, create(path("emp.dbf")));
  int32_t h = 0;
  ASSERT_EQ(0, open(path("emp.dbf"), &h));
  add_memo(h, pattern(700, 1));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, 64));
  auto copy = make_pack<CopyPack>(COPY_DATA_HEADER_XB);
  const std::string target = path("empty.dbf");
  copy.handle = h;
  copy.file_name = target.c_str();
  ASSERT_EQ(0, call(copy));
  // The block size of system variable 38, not the source's.
  EXPECT_EQ(le32(1) + std::string(4, '\0') + std::string("empty\0\0\0", 8) + std::string(4, '\0') +
                le32(64) + std::string(40, '\0'),
            read_file_bytes(path("empty.dbt")));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

// A memo header that cannot be written, or a memo file that cannot be
// closed, is reported by CLOSE_DATA_XB as 8192 + 4; the handle is gone.
TEST_F(MemoGateTest, CloseReportsMemoFailuresAsBit4) {
  for (Service service : {Service::kWrite, Service::kClose}) {
    const std::string file = path(service == Service::kWrite ? "w.dbf" : "c.dbf");
    ASSERT_EQ(0, create(file));
    int32_t h = 0;
    ASSERT_EQ(0, open(file, &h));
    add_memo(h, "pending");
    FaultVectors faults;
    // The data file needs no header write; its close is the first close.
    faults.fail_at(service, service == Service::kWrite ? 1 : 2, 5);
    EXPECT_EQ(TX_CLOSE_PARTIAL + TX_CLOSE_MEMO_FAILED_BIT, handle_call(CLOSE_DATA_XB, h));
    EXPECT_TRUE(faults.fired());
    EXPECT_EQ(TX_BAD_HANDLE, handle_call(CLOSE_DATA_XB, h));
  }
}

// The repair at open rebuilds the free chain from the memo numbers in the
// records: a table of another writer with more than 255 fields keeps the
// memos its last fields hold.
TEST_F(MemoGateTest, RepairKeepsTheMemosOfFieldsPast255) {
  const std::string file = path("wide.dbf");
  ASSERT_EQ(0, create(file));
  int32_t h = 0;
  ASSERT_EQ(0, open(file, &h));
  ASSERT_EQ(1u, add_memo(h, "keep me"));
  ASSERT_EQ(2u, add_memo(h, "drop me"));
  ASSERT_EQ(0, handle_call(CLOSE_DATA_XB, h));

  // 300 memo fields; only the last one holds a memo (1). Byte 14 says a
  // writer changed the files and died before its header write.
  constexpr int kFields = 300;
  std::string bytes = "\x8B\x7E\x0C\x10" + le32(1) + le16(32 * kFields + 33) +
                      le16(1 + 10 * kFields) + std::string(2, '\0') + "\x01" +
                      std::string(17, '\0');
  for (int i = 1; i <= kFields; ++i) {
    std::string name = "M" + std::to_string(i);
    name.resize(11, '\0');
    bytes += name + "M" + std::string(4, '\0') + "\x0A" + std::string(15, '\0');
  }
  bytes += "\x0D " + std::string(10 * (kFields - 1), ' ') + "         1\x1A";
  ASSERT_TRUE(write_file_bytes(file, bytes));

  ASSERT_EQ(0, open(file, &h));
  EXPECT_EQ(2u, add_memo(h, "new text"));  // memo 2's blocks were free
  EXPECT_EQ("keep me", get_memo(h, 1));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

}  // namespace
}  // namespace tarvex::test
