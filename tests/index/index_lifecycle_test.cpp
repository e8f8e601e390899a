// Index files over data files: creation with a key expression, BUILD_KEY_XB,
// COPY_INDEX_HEADER_XB, binding checks at open, replacement routines in
// system variables 20 and 21, and BACKUP_FILE_XB of an index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/index_test_util.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// Each test starts with emp.dbf created and opened read-write, its handle kept in data_, so
// create_index and open_index can bind new indexes to it without further setup.
class IndexLifecycleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A record is 36 bytes: the delete flag, then SSN at data offset 0, LNAME at 9 and SALARY at
    // 25; the key-part offsets checked below count from after the delete flag.
    data_ = make_data("emp.dbf", {{"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"SALARY", 'N', 10}});
  }

  // Builds zeroed one-byte-length descriptors, creates the data file and opens it read-write,
  // returning the open handle; a failing step is only recorded by EXPECT, so the returned handle
  // is whatever the open pack holds.
  int32_t make_data(const std::string& name, const std::vector<FieldSpec>& fields) {
    std::vector<FieldDescriptor> descriptors(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      // Zeroing first leaves the unused descriptor bytes at zero and pads short names with NULs.
      std::memset(&descriptors[i], 0, sizeof(FieldDescriptor));
      std::strncpy(descriptors[i].name, fields[i].name, 10);
      descriptors[i].type = fields[i].type;
      // The descriptor holds the width in one byte, so widths here must stay below 256.
      descriptors[i].length = uint8_t(fields[i].width);
    }
    const std::string file = path(name);
    auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
    create.file_name = file.c_str();
    create.field_count = int32_t(fields.size());
    create.fields = descriptors.data();
    create.version = 3;
    EXPECT_EQ(0, call(create));
    auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
    open.file_name = file.c_str();
    open.mode = TX_MODE_READ_WRITE;
    EXPECT_EQ(0, call(open));
    return open.handle;
  }

  // Returns the CREATE_INDEX_XB status; every index made here uses 512-byte nodes, and a null
  // table means no collate table.
  int32_t create_index(const std::string& name, const char* expression, uint32_t flags,
                       const uint8_t* table = nullptr, int32_t data = 0) {
    auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
    const std::string file = path(name);
    pack.name = file.c_str();
    pack.expression = expression;
    // Zero selects the fixture's data file; tests pass a stray number such as 4321 or an index
    // handle to reach the binding errors.
    pack.data_handle = data != 0 ? data : data_;
    pack.key_flags = flags;
    pack.collate_table = table;
    pack.node_size = 512;
    return call(pack);
  }

  int32_t data_ = 0;
};

// A record of emp.dbf: delete flag, SSN (9), LNAME (16), SALARY (10, right-aligned).
std::string emp_record(const std::string& ssn, const std::string& lname,
                       const std::string& salary) {
  // Pads LNAME to 16 and right-aligns SALARY in 10, e.g. "smith" gets 11 spaces and "1234.56" gets
  // 3; the inputs must fit those widths, and ssn must be 9 characters to keep the later offsets.
  std::string record = " " + ssn + lname + std::string(16 - lname.size(), ' ');
  return record + std::string(10 - salary.size(), ' ') + salary;
}

TEST_F(IndexLifecycleTest, NewIndexOverADataFileHasItsPartsAndExpression) {
  // Sort 1 with duplicates: the two 4-byte parts give an 8-byte key, stored as 10 because
  // duplicates add 2 bytes.
  ASSERT_EQ(0,
            create_index("name.ix3", "substr(lname,1,4)+substr(ssn,6,4)", 1 | TX_KEY_DUPLICATES));
  const uint8_t start[0x38] = {
      0x33, 0x31, 0x63, 0x68, 0x00, 0x02, 0x00, 0x00,  // signature, node size 512
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // root, key count
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // free head, next node 1
      0x0A, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,  // key length 8 + 2, 507 div 18
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no collate table
      0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00,  // flags: sort 1, duplicates; 2 parts
      0x43, 0x04, 0x09, 0x00, 0x43, 0x04, 0x05, 0x00,  // C 4 @9, C 4 @5
  };
  // The file is 1536 bytes, three times the 512-byte node size, with every byte not set below
  // equal to zero.
  std::string expected(1536, '\0');
  std::memcpy(expected.data(), start, sizeof start);
  // The expression was given in lower case and is stored upper-cased; only its 33 characters are
  // copied, and the zero fill after them ends it.
  std::memcpy(expected.data() + 0x15C, "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 33);
  EXPECT_EQ(expected, read_file_bytes(path("name.ix3")));
}

TEST_F(IndexLifecycleTest, BuildKeyThroughTheGate) {
  ASSERT_EQ(0, create_index("name.ix3", "UPPER(SUBSTR(LNAME,1,4))+SUBSTR(SSN,6,4)",
                            1 | TX_KEY_DUPLICATES));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("name.ix3"), &index, data_));
  std::string record = emp_record("123456789", "smith", "1234.56");
  // Ten bytes: the 8 key bytes plus the 2 that duplicates add, which come back as zeros.
  char key[10];
  auto pack = make_pack<AccessPack>(BUILD_KEY_XB);
  pack.handle = index;
  pack.record_buffer = record.data();
  pack.key_buffer = key;
  ASSERT_EQ(0, call(pack));
  // "SMIT" is the upper-cased first four LNAME characters and "6789" is SSN characters 6 to 9.
  EXPECT_EQ(std::string("SMIT6789\0\0", 10), std::string(key, 10));

  // With '*' as the skip byte, a record starting with '*' is reported as skipped both in the
  // return value and in pack.status.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  record[0] = '*';
  // The key is cleared first so the check below shows a skipped record still has its key built.
  std::memset(key, 0, sizeof key);
  EXPECT_EQ(TX_RECORD_SKIPPED, call(pack));
  EXPECT_EQ(TX_RECORD_SKIPPED, pack.status);
  EXPECT_EQ(std::string("SMIT6789\0\0", 10), std::string(key, 10));

  pack.handle = data_;
  // A data-file handle is refused at the gate because it is not an index.
  EXPECT_EQ(TX_WRONG_KIND, call(pack));
}

TEST_F(IndexLifecycleTest, IntegerKeysFromTheGate) {
  ASSERT_EQ(0, create_index("sal.ix3", "SALARY", 5));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("sal.ix3"), &index, data_));
  // Sort 5 gives a 4-byte key, and with no duplicates flag nothing is added to it.
  EXPECT_EQ(4u, key_length(index_block(index)));
  std::string record = emp_record("123456789", "smith", "-77.5");
  uint8_t key[4];
  auto pack = make_pack<AccessPack>(BUILD_KEY_XB);
  pack.handle = index;
  pack.record_buffer = record.data();
  pack.key_buffer = key;
  ASSERT_EQ(0, call(pack));
  // -77.5 loses its fraction, giving -77, stored as 0xFFFFFFB3 in little-endian order.
  EXPECT_EQ(std::string("\xB3\xFF\xFF\xFF", 4), std::string(reinterpret_cast<char*>(key), 4));
}

TEST_F(IndexLifecycleTest, CopyGivesAnEmptyIndexWithTheSameDefinitionAndTable) {
  uint8_t table[256];
  // i * 7 is truncated to 8 bits, giving a table that is not the identity and whose copy can be
  // checked byte for byte.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i * 7);
  ASSERT_EQ(0, create_index("src.ix3", "upper(lname)+ssn", 2 | TX_KEY_DUPLICATES, table));
  const std::string created = read_file_bytes(path("src.ix3"));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("src.ix3"), &index, data_));
  IndexControlBlock* icb = index_block(index);
  // Root 1, five keys and next node 2 are flushed to the file, so the source header on disk
  // differs from the freshly created one.
  set_root_node(icb, 1);
  set_key_count(icb, 5);
  set_next_node(icb, 2);
  ASSERT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, index));

  auto copy = make_pack<CopyPack>(COPY_INDEX_HEADER_XB);
  copy.handle = index;
  const std::string name = path("copy.ix3");
  copy.file_name = name.c_str();
  ASSERT_EQ(0, call(copy));
  // The copy matches the file as created, not as flushed: the copy resets the root, key count and
  // next node while keeping the expression, parts, flags and table.
  EXPECT_EQ(created, read_file_bytes(name));
  EXPECT_EQ(5u, key_count(icb));  // the source is not changed
  // Copying again to a name that exists is refused.
  EXPECT_EQ(TX_FILE_EXISTS, call(copy));
}

// A replacement compiler: one part of 3 bytes from offset 2 of the record.
int32_t g_compile_calls = 0;
// Stands in for the built-in compiler through system variable 20; it writes part 'C', length 3,
// offset 2 and a part count of 1, and counts how often creation calls it.
int32_t three_byte_compiler(void* dcb, void* icb, uint32_t* key_length) {
  ++g_compile_calls;
  EXPECT_NE(nullptr, dcb);
  auto* image = static_cast<IndexControlBlock*>(icb);
  const uint8_t part[4] = {'C', 3, 2, 0};
  std::memcpy(image->header + ix3::kOffKeyParts, part, 4);
  ix3::store_u32le(image->header + ix3::kOffPartCount, 1);
  *key_length = 3;
  return 0;
}
// Reports success with a key length of 0, which creation must still refuse.
int32_t zero_length_compiler(void*, void*, uint32_t* key_length) {
  *key_length = 0;
  return 0;
}

TEST_F(IndexLifecycleTest, CreationStatusesWithADataFile) {
  struct Case {
    const char* what;
    const char* expression;
    uint32_t flags;
    int32_t status;
  } cases[] = {
      {"unknown field", "NOSUCH", 1, TX_UNKNOWN_NAME},
      {"empty expression", "", 1, TX_EMPTY_EXPRESSION},
      {"no expression", nullptr, 1, TX_EMPTY_EXPRESSION},
      {"65 bytes", "LNAME+LNAME+LNAME+LNAME+SSN", 1, TX_BAD_KEY_LENGTH},
      {"64 + enumerator", "LNAME+LNAME+LNAME+LNAME", 1 | TX_KEY_DUPLICATES, TX_BAD_KEY_LENGTH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, create_index("bad.ix3", c.expression, c.flags)) << c.what;
    // A failed creation leaves no file behind.
    EXPECT_FALSE(file_exists(path("bad.ix3"))) << c.what;
  }
  EXPECT_EQ(0, create_index("64.ix3", "LNAME+LNAME+LNAME+LNAME", 1));
  // 4321 is not an open handle, and an index handle is open but of the wrong kind for a data
  // binding.
  EXPECT_EQ(TX_BAD_HANDLE, create_index("bad.ix3", "LNAME", 1, nullptr, 4321));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("64.ix3"), &index, data_));
  EXPECT_EQ(TX_WRONG_KIND, create_index("bad.ix3", "LNAME", 1, nullptr, index));

  ASSERT_EQ(0,
            set_sysvar(TX_SYSVAR_KEY_COMPILE, reinterpret_cast<intptr_t>(&zero_length_compiler)));
  EXPECT_EQ(TX_BAD_KEY_LENGTH, create_index("bad.ix3", "LNAME", 1));
  // Clearing the routine gives TX_NO_KEY_COMPILER rather than a fall back to the built-in
  // compiler.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_COMPILE, 0));
  EXPECT_EQ(TX_NO_KEY_COMPILER, create_index("bad.ix3", "LNAME", 1));
  EXPECT_FALSE(file_exists(path("bad.ix3")));

  g_compile_calls = 0;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_COMPILE, reinterpret_cast<intptr_t>(&three_byte_compiler)));
  // Any expression text is accepted here, because the replacement routine never reads it.
  ASSERT_EQ(0, create_index("three.ix3", "anything", 1 | TX_KEY_DUPLICATES));
  EXPECT_EQ(1, g_compile_calls);
  const std::string bytes = read_file_bytes(path("three.ix3"));
  // The stored key length is the routine's 3 plus 2 for duplicates, and its part is written at
  // 0x30.
  EXPECT_EQ(5u, le32_at(bytes, 0x18));
  EXPECT_EQ(std::string("C\x03\x02\x00", 4), bytes.substr(0x30, 4));
}

// A replacement key builder: sees the handle, writes a fixed key.
int32_t g_builder_handle = 0;
// Stands in for the key builder through system variable 21, recording the handle it is given and
// writing a 3-byte key "KEY".
int32_t fixed_builder(int32_t handle, const void*, void* key, uint32_t* length, uint32_t* flags) {
  g_builder_handle = handle;
  std::memcpy(key, "KEY", 3);
  *length = 3;
  *flags = 0;
  return 0;
}

TEST_F(IndexLifecycleTest, InternalKeyBuildUsesTheReplacementWithTheHandle) {
  ASSERT_EQ(0, create_index("name.ix3", "SUBSTR(LNAME,1,3)", 1));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("name.ix3"), &index, data_));
  IndexControlBlock* icb = index_block(index);
  std::string record = emp_record("123456789", "smith", "1234.56");
  char key[3];
  ASSERT_EQ(0, build_index_key(icb, record.data(), key));
  // LNAME is not upper-cased, so the built-in builder gives "smi".
  EXPECT_EQ("smi", std::string(key, 3));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_BUILD, reinterpret_cast<intptr_t>(&fixed_builder)));
  ASSERT_EQ(0, build_index_key(icb, record.data(), key));
  EXPECT_EQ("KEY", std::string(key, 3));
  // The replacement receives the index handle, not the data file's handle.
  EXPECT_EQ(index, g_builder_handle);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_BUILD, 0));
  // With the routine cleared there is no builder, and no fall back to the built-in one.
  EXPECT_EQ(TX_NO_KEY_BUILDER, build_index_key(icb, record.data(), key));
}

TEST_F(IndexLifecycleTest, OpenChecksTheBinding) {
  // The single part is C 4 at offset 21, so a bound data file needs at least 25 bytes of record
  // data.
  ASSERT_EQ(0, create_index("name.ix3", "SUBSTR(LNAME,13,4)", 1));
  int32_t index = 0;
  EXPECT_EQ(TX_BAD_HANDLE, open_index(path("name.ix3"), &index, 4321));
  // -1 opens the index without a data file, so no binding check is made.
  ASSERT_EQ(0, open_index(path("name.ix3"), &index, -1));
  int32_t second = 0;
  EXPECT_EQ(TX_WRONG_KIND, open_index(path("name.ix3"), &second, index));
  // A data file whose records end before the key part: keys would be read
  // past the caller's record buffer.
  const int32_t narrow = make_data("narrow.dbf", {{"SSN", 'C', 9}, {"LNAME", 'C', 12}});
  // narrow.dbf has 9 + 12 = 21 bytes of record data, fewer than the 25 the part needs.
  EXPECT_EQ(kDamagedIndex, open_index(path("name.ix3"), &second, narrow));
  const int32_t fits = make_data("fits.dbf", {{"SSN", 'C', 9}, {"LNAME", 'C', 16}});
  // fits.dbf has exactly 25 bytes, enough to reach the part's end.
  EXPECT_EQ(0, open_index(path("name.ix3"), &second, fits));
  // A header re-read is held to the same rule: another process's header with
  // the part moved beyond the record is refused and the image kept.
  const std::string moved = "\x43\x04\x20\x00";  // C 4 @32: 36 > 25 bytes of data
  patch_file_bytes(path("name.ix3"), 0x30, moved);
  EXPECT_EQ(kDamagedIndex, handle_call(READ_INDEX_HEADER_XB, second));
  // The part's offset field at 0x32 still reads 21, showing that the refused header did not
  // replace the image in memory.
  EXPECT_EQ(21u, ix3::load_u16le(index_block(second)->header + 0x32));
}

TEST_F(IndexLifecycleTest, BackupWritesAChangedHeaderFirst) {
  ASSERT_EQ(0, create_index("name.ix3", "LNAME", 1));
  int32_t index = 0;
  ASSERT_EQ(0, open_index(path("name.ix3"), &index, data_));
  IndexControlBlock* icb = index_block(index);
  // Changing the key count marks the header changed, as the check after the backup relies on.
  set_key_count(icb, 3);
  auto backup = make_pack<CopyPack>(BACKUP_FILE_XB);
  backup.handle = index;
  const std::string name = path("name.bak");
  backup.file_name = name.c_str();
  ASSERT_EQ(0, call(backup));
  // The backup writes the changed header to the index file first, so the flag is cleared and the
  // copy and the index file agree.
  EXPECT_FALSE(header_changed(icb));
  const std::string copy = read_file_bytes(name);
  EXPECT_EQ(read_file_bytes(path("name.ix3")), copy);
  // The key count 3 set in memory appears at 0x0C of the backup.
  EXPECT_EQ(3u, le32_at(copy, 0x0C));
}

}  // namespace
}  // namespace tarvex::test
