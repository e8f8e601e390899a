// Open, close, re-read, zap, copy and backup of data files, with and
// without memo files.
#include <cstring>
#include <string>

#include "data/data_file.h"
#include "data_fixture.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// Adds helpers for the descriptor and copy codes, which take a field number or a target name
// rather than a record.
class LifecycleTest : public DataTest {
 protected:
  // Fails the test softly if the call is refused, and returns the pack so callers can read
  // descriptor.name and field_offset.
  DescriptorPack descriptor(int32_t handle, int32_t number) {
    auto pack = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
    pack.handle = handle;
    pack.field_number = number;
    EXPECT_EQ(0, call(pack));
    return pack;
  }
  // The target is passed as a C string, so it must outlive the call, which it does as a
  // caller-owned reference.
  int32_t copy_call(int32_t func, int32_t handle, const std::string& target) {
    auto pack = make_pack<CopyPack>(func);
    pack.handle = handle;
    pack.file_name = target.c_str();
    return call(pack);
  }
};

// Stands in for the upper-case service: it ignores its arguments and returns 1234 so that status
// can be traced to where it comes out.
int32_t failing_upper_case(char*, uint32_t) { return 1234; }

TEST_F(LifecycleTest, FieldNamesAreNormalisedAtOpenUnlessCaseIsKept) {
  std::string file = path("names.dbf");
  auto fields = make_fields({{"NAME", 'C', 4}, {"CITY", 'C', 4}});
  ASSERT_EQ(0, create(file, fields));
  // Overwrites the first descriptor's name with lower case, a non-ASCII byte and junk after the
  // NUL, to see what open rewrites.
  patch_file_bytes(file, 32, std::string("na\x84me\0XY", 8));  // lower case, junk after the NUL

  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  // Open upper-cases the name, including 0x84 to 0x8E, and zeroes every byte after the first NUL.
  EXPECT_EQ(hex(std::string("NA\x8E"
                            "ME\0\0\0\0\0\0",
                            11)),
            hex(std::string(descriptor(handle, 1).descriptor.name, 11)));
  EXPECT_EQ(0, close(handle));

  // The top bit of the mode keeps names as read, and stat below shows that this bit is not kept in
  // the stored open mode.
  ASSERT_EQ(0, open(file, &handle, 0x80000042));
  EXPECT_EQ(hex(std::string("na\x84me\0\0\0\0\0\0", 11)),
            hex(std::string(descriptor(handle, 1).descriptor.name, 11)));
  EXPECT_EQ(0x42u, stat(handle).open_mode);
  EXPECT_EQ(0, close(handle));

  // A failing upper-case service: the open goes on with the names as read,
  // the create fails with the service's status.
  ASSERT_EQ(0, set_vector(TX_VEC_UPPER_CASE, reinterpret_cast<intptr_t>(&failing_upper_case)));
  // With the service failing, open still succeeds and keeps the name bytes as read after the junk
  // is cleared.
  ASSERT_EQ(0, open(file, &handle));
  EXPECT_EQ(hex(std::string("na\x84me\0\0\0\0\0\0", 11)),
            hex(std::string(descriptor(handle, 1).descriptor.name, 11)));
  EXPECT_EQ(0, close(handle));
  auto more = make_fields({{"x", 'C', 1}});
  // create, by contrast, returns the service's own status unchanged.
  EXPECT_EQ(1234, create(path("other.dbf"), more));
  // Clears the vector so the failing service is not left in place.
  ASSERT_EQ(0, set_vector(TX_VEC_UPPER_CASE, 0));
}

TEST_F(LifecycleTest, HandlesOfTheWrongKindOrUnknown) {
  int32_t handle = 0;
  EXPECT_EQ(TX_BAD_HANDLE, close(0));
  EXPECT_EQ(TX_BAD_HANDLE, close(12345));
  ASSERT_EQ(0, make_table(path("t.dbf"), 1, &handle));
  ASSERT_EQ(0, close(handle));
  // Once a handle is closed it is unknown, and record codes on it (see below) give the same
  // status.
  EXPECT_EQ(TX_BAD_HANDLE, close(handle));
  std::string record;
  EXPECT_EQ(TX_BAD_HANDLE, record_call(GET_RECORD_XB, handle, 1));
  // The platform's status is passed through unchanged, not mapped to an engine code.
  EXPECT_EQ(2, open(path("missing.dbf"), &handle));  // the platform's file-not-found
}

TEST_F(LifecycleTest, CloseReportsAFailedHeaderWriteAfterClosing) {
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(path("t.dbf"), 2, &handle));
  {
    FaultVectors faults;
    faults.fail_at(Service::kWrite, 1, 5);
    // A failed header write is reported as a combined status, yet the handle is released anyway,
    // as the second close shows.
    EXPECT_EQ(TX_CLOSE_PARTIAL + TX_CLOSE_HEADER_FAILED_BIT, close(handle));
  }
  // The braces ended the FaultVectors object's lifetime, so this close runs without injected
  // faults.
  EXPECT_EQ(TX_BAD_HANDLE, close(handle));
}

TEST_F(LifecycleTest, FailedPlatformCloseLeavesTheFileOpen) {
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(path("t.dbf"), 2, &handle));
  {
    FaultVectors faults;
    faults.fail_at(Service::kClose, 1, 5);
    // When the platform close fails, its status 5 is returned and the handle stays open: stat
    // still works, and a second close writes the count of 2 into bytes 4–7.
    EXPECT_EQ(5, close(handle));
  }
  EXPECT_EQ(2u, stat(handle).record_count);
  EXPECT_EQ(0, close(handle));
  EXPECT_EQ(le32(2), read_file_bytes(path("t.dbf")).substr(4, 4));
}

TEST_F(LifecycleTest, ZapLeavesHeaderDescriptorsAndMarks) {
  int32_t handle = 0;
  std::string file = path("t.dbf");
  ASSERT_EQ(0, make_table(file, 1000, &handle));
  ASSERT_EQ(0, handle_call(ZAP_DATA_XB, handle));
  std::string bytes = read_file_bytes(file);
  // 98 bytes: a 97-byte header (32 + 2 × 32 descriptors + terminator), then the end mark.
  ASSERT_EQ(98u, bytes.size());
  EXPECT_EQ(hex(le32(0)), hex(bytes.substr(4, 4)));
  EXPECT_EQ("0D 1A", hex(bytes.substr(96)));
  EXPECT_EQ(0u, stat(handle).record_count);
  EXPECT_EQ(0, close(handle));
}

TEST_F(LifecycleTest, ZapWhoseHeaderWriteFailsKeepsTheRecords) {
  int32_t handle = 0;
  std::string file = path("t.dbf");
  ASSERT_EQ(0, make_table(file, 5, &handle));
  {
    FaultVectors faults;
    faults.fail_at(Service::kWrite, 1, 5);
    // A zap whose header write fails returns the write status and keeps all five records. State
    // bit 0 stays set, and the later close still writes a count of 5.
    EXPECT_EQ(5, handle_call(ZAP_DATA_XB, handle));
  }
  StatDataPack info = stat(handle);
  EXPECT_EQ(5u, info.record_count);
  EXPECT_EQ(1u, info.state_flags & 1);
  EXPECT_EQ(5u, records(handle).size());
  EXPECT_EQ(0, close(handle));
  EXPECT_EQ(hex(le32(5)), hex(read_file_bytes(file).substr(4, 4)));
}

TEST_F(LifecycleTest, CopyHeaderMakesAnEmptyFileOfTheSameStructure) {
  int32_t handle = 0;
  std::string file = path("t.dbf");
  ASSERT_EQ(0, make_table(file, 3, &handle));
  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
  std::string copy = path("copy.dbf");
  ASSERT_EQ(0, copy_call(COPY_DATA_HEADER_XB, handle, copy));
  // A target that already exists is refused, as with create.
  EXPECT_EQ(TX_FILE_EXISTS, copy_call(COPY_DATA_HEADER_XB, handle, copy));
  std::string original = read_file_bytes(file);
  std::string made = read_file_bytes(copy);
  ASSERT_EQ(98u, made.size());
  // The copy is the flushed header (97 bytes) plus the end mark, with the date (bytes 1–3) and
  // record count (bytes 4–7) zeroed.
  std::string expected = original.substr(0, 97) + "\x1A";
  expected.replace(1, 7, std::string(7, '\0'));  // no date, no records
  EXPECT_EQ(hex(expected), hex(made));
  EXPECT_EQ(0, close(handle));
}

TEST_F(LifecycleTest, BackupCopiesTheFileAsWrittenByItsHeaderWrite) {
  int32_t handle = 0;
  std::string file = path("t.dbf");
  ASSERT_EQ(0, make_table(file, 431, &handle));  // 97 + 431 * 19 + 1 = 8287 bytes
  std::string target = path("BACKUP.DBF");
  ASSERT_EQ(0, copy_call(BACKUP_FILE_XB, handle, target));
  // Bit 0 is clear after the backup, so the header was written before the copy.
  EXPECT_EQ(0u, stat(handle).state_flags & 1);
  EXPECT_EQ(8287u, read_file_bytes(target).size());
  EXPECT_EQ(hex(read_file_bytes(file)), hex(read_file_bytes(target)));
  // The table has no memo field, so no memo copy appears.
  EXPECT_FALSE(file_exists(path("BACKUP._BT")));
  EXPECT_EQ(TX_FILE_EXISTS, copy_call(BACKUP_FILE_XB, handle, target));
  EXPECT_EQ(TX_BAD_HANDLE, copy_call(BACKUP_FILE_XB, 999, path("x.dbf")));
  // INT32_MIN has no positive counterpart, and it is refused like any unknown handle.
  EXPECT_EQ(TX_BAD_HANDLE, copy_call(BACKUP_FILE_XB, INT32_MIN, path("x.dbf")));
  EXPECT_EQ(0, close(handle));
}

TEST_F(LifecycleTest, BackupOfAnExactMultipleOfThePieceEndsOnAnEmptyRead) {
  // One field of 8191 bytes: header 65 + 1 record of 8192 - 65 ... made
  // exact: header 65, record length 8126, one record, end mark = 8192 bytes.
  auto fields = make_fields({{"BLOB", 'C', 8125}});
  // 65-byte header (32 + 32 + 1), one record of 1 + 8125 bytes and an end mark make exactly 8192
  // bytes.
  std::string file = path("blob.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  ASSERT_EQ(0, open(file, &handle));
  ASSERT_EQ(0, add(handle, " " + std::string(8125, 'z')));
  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
  ASSERT_EQ(8192u, read_file_bytes(file).size());
  // Created after the flush, so the counted reads and writes are only those of the backup; a
  // negative handle still names the same file.
  FaultVectors faults;
  std::string target = path("blob.bak");
  ASSERT_EQ(0, copy_call(BACKUP_FILE_XB, -handle, target));
  EXPECT_EQ(2u, faults.calls(Service::kRead));  // a full piece, then nothing
  EXPECT_EQ(1u, faults.calls(Service::kWrite));
  EXPECT_EQ(hex(read_file_bytes(file)), hex(read_file_bytes(target)));
  EXPECT_EQ(0, close(handle));
}

TEST_F(LifecycleTest, BackupRefusesAChangedHeaderUnderASharedLock) {
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(path("t.dbf"), 1, &handle));
  DataControlBlock* dcb = nullptr;
  ASSERT_EQ(0, find_data_file(handle, &dcb));
  // Sets the flags directly, making the header count as changed under a shared lock without a
  // second process.
  dcb->head.state_flags |= kStateLocked | kStateLockShared;  // as the lock manager sets them
  EXPECT_EQ(TX_SHARED_HEADER_WRITE, copy_call(BACKUP_FILE_XB, handle, path("b.dbf")));
  EXPECT_FALSE(file_exists(path("b.dbf")));
  // Restores the flags, so the close runs on the state that open left.
  dcb->head.state_flags &= static_cast<uint16_t>(~(kStateLocked | kStateLockShared));
  EXPECT_EQ(0, close(handle));
}

class MemoLifecycleTest : public LifecycleTest {};

TEST_F(MemoLifecycleTest, MemoFileComesAndGoesWithTheDataFile) {
  auto fields = make_fields({{"NAME", 'C', 10}, {"NOTES", 'M', 10}});
  std::string file = path("emp.dbf");
  // Version 0x8B makes create produce the memo file alongside, named with the .dbt extension.
  ASSERT_EQ(0, create(file, fields, 0x8B));
  ASSERT_TRUE(file_exists(path("emp.dbt")));
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  StatDataPack info = stat(handle);
  EXPECT_NE(0, info.memo_handle);
  EXPECT_EQ(512u, info.memo_block_size);

  auto memo = make_pack<MemoPack>(ADD_MEMO_XB);
  memo.handle = handle;
  std::string text = "a memo";
  memo.buffer = text.data();
  memo.count = static_cast<uint32_t>(text.size());
  ASSERT_EQ(0, call(memo));
  ASSERT_EQ(0, add(handle, " Ann       " + std::string(10, ' ')));

  // Backups: with the memo copy (named after the target), and without.
  ASSERT_EQ(0, copy_call(BACKUP_FILE_XB, handle, path("bk.dbf")));
  EXPECT_EQ(hex(read_file_bytes(file)), hex(read_file_bytes(path("bk.dbf"))));
  // The memo copy takes the target's name with the ._bt extension, while the negative handle below
  // backs up the data file alone.
  EXPECT_EQ(hex(read_file_bytes(path("emp.dbt"))), hex(read_file_bytes(path("bk._bt"))));
  ASSERT_EQ(0, copy_call(BACKUP_FILE_XB, -handle, path("bk2.dbf")));
  EXPECT_FALSE(file_exists(path("bk2._bt")));
  EXPECT_EQ(0, close(handle));

  // Version 0x83 names a dBASE III memo file: opened, read only.
  patch_file_bytes(file, 0, "\x83");
  // After the patch to 0x83 the memo file is still opened, but ADD_MEMO_XB is refused with
  // TX_MEMO_FOREIGN_FORMAT.
  ASSERT_EQ(0, open(file, &handle));
  EXPECT_NE(0, stat(handle).memo_handle);
  memo.handle = handle;
  EXPECT_EQ(TX_MEMO_FOREIGN_FORMAT, call(memo));
  EXPECT_EQ(0, close(handle));
}

TEST_F(MemoLifecycleTest, MissingMemoFileStillGivesAUsableHandle) {
  auto fields = make_fields({{"NAME", 'C', 10}, {"NOTES", 'M', 10}});
  std::string file = path("emp.dbf");
  ASSERT_EQ(0, create(file, fields, 0x8B));
  ASSERT_EQ(0, std::remove(path("emp.dbt").c_str()));
  int32_t handle = 0;
  // A missing memo file gives a warning status with a real handle; records can still be added,
  // memo_handle is 0, and close writes the count.
  EXPECT_EQ(TX_MEMO_NOT_OPENED, open(file, &handle));
  ASSERT_NE(0, handle);
  EXPECT_EQ(0, add(handle, " Ann       " + std::string(10, ' ')));
  EXPECT_EQ(0, stat(handle).memo_handle);
  EXPECT_EQ(0, close(handle));
  EXPECT_EQ(hex(le32(1)), hex(read_file_bytes(file).substr(4, 4)));
}

TEST_F(MemoLifecycleTest, CopyHeaderMakesANewMemoFileWithTheCurrentBlockSize) {
  auto fields = make_fields({{"NOTES", 'M', 10}});
  std::string file = path("EMP.DBF");
  ASSERT_EQ(0, create(file, fields, 0x8B));
  EXPECT_TRUE(file_exists(path("EMP.DBT")));
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  // The block size is changed after open, and the copied memo file uses this new size rather than
  // the source's 512: a 64-byte file with 64 stored at bytes 20–23.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, 64));
  ASSERT_EQ(0, copy_call(COPY_DATA_HEADER_XB, handle, path("NEW.DBF")));
  std::string memo = read_file_bytes(path("NEW.DBT"));
  ASSERT_EQ(64u, memo.size());
  EXPECT_EQ(hex(le32(64)), hex(memo.substr(20, 4)));
  EXPECT_EQ(0, close(handle));
}

}  // namespace
}  // namespace tarvex::test
