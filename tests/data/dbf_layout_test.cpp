// The bytes of a data file: create, the header write, the lag of the file
// behind added records, field descriptors and the limits of CREATE_DATA_XB.
#include <cstring>
#include <string>

#include "data_fixture.h"

namespace tarvex::test {
namespace {

// A descriptor as it must stand in the file: name padded to 11 bytes, type,
// 4 reserved bytes, length, decimals, long length, 12 reserved bytes.
std::string descriptor_bytes(const std::string& name, char type, uint8_t length) {
  std::string bytes = name + std::string(11 - name.size(), '\0');
  bytes += type;
  bytes += std::string(4, '\0');
  bytes += static_cast<char>(length);
  bytes += std::string(15, '\0');
  return bytes;
}

const std::string kThreeFieldHeader = unhex("03 000000 00000000 8100 2A00") +
                                      std::string(20, '\0') + descriptor_bytes("SSN", 'C', 9) +
                                      descriptor_bytes("LNAME", 'C', 16) +
                                      descriptor_bytes("FNAME", 'C', 16);

class DbfLayoutTest : public DataTest {
 protected:
  std::vector<FieldDescriptor> three_fields() {
    return make_fields({{"ssn", 'c', 9}, {"lName", 'C', 16}, {"fname", 'C', 16}});
  }
};

TEST_F(DbfLayoutTest, CreatedFileIsHeaderDescriptorsTerminatorAndEndMark) {
  auto fields = three_fields();
  std::string file = path("emp.dbf");
  ASSERT_EQ(0, create(file, fields));

  std::string bytes = read_file_bytes(file);
  ASSERT_EQ(130u, bytes.size());
  EXPECT_EQ(hex(kThreeFieldHeader + "\x0D\x1A"), hex(bytes));
  // The caller's list was normalised in place: "fname" became FNAME + 6 NULs.
  EXPECT_EQ(hex(std::string("FNAME\0\0\0\0\0\0", 11)), hex(std::string(fields[2].name, 11)));
  EXPECT_EQ('c', fields[0].type);  // only the file's copy of the type is upper-cased
}

TEST_F(DbfLayoutTest, FileLagsBehindAddedRecordsUntilTheHeaderIsWritten) {
  auto fields = three_fields();
  std::string file = path("emp.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  ASSERT_EQ(0, open(file, &handle));
  std::string one = " 123456789" + std::string(16, 'a') + std::string(16, 'b');
  std::string two = " 987654321" + std::string(16, 'c') + std::string(16, 'd');
  int32_t number = 0;
  ASSERT_EQ(0, add(handle, one, &number));
  EXPECT_EQ(1, number);
  ASSERT_EQ(0, add(handle, two, &number));
  EXPECT_EQ(2, number);
  EXPECT_EQ(1u, stat(handle).state_flags & 1);

  // On disk: still 0 records, no date, the "not closed cleanly" mark in
  // byte 14 (so that a recovery would count the two records should this
  // process die now), and the file ends with the last record's last byte
  // (the first record covered the old end mark).
  std::string before = read_file_bytes(file);
  std::string marked = kThreeFieldHeader;
  marked[14] = '\x01';
  EXPECT_EQ(hex(marked + "\x0D" + one + two), hex(before));

  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
  std::string header = kThreeFieldHeader;
  header.replace(1, 7, unhex("7E 03 0F 02000000"));  // 2026-03-15, 2 records
  EXPECT_EQ(hex(header + "\x0D" + one + two + "\x1A"), hex(read_file_bytes(file)));
  EXPECT_EQ(0u, stat(handle).state_flags & 1);
  EXPECT_EQ(0, close(handle));
}

TEST_F(DbfLayoutTest, FlushOfAnUnchangedHeaderWritesNothing) {
  auto fields = three_fields();
  std::string file = path("emp.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  ASSERT_EQ(0, open(file, &handle));
  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
  ASSERT_EQ(0, close(handle));
  EXPECT_EQ(hex(kThreeFieldHeader + "\x0D\x1A"), hex(read_file_bytes(file)));
}

TEST_F(DbfLayoutTest, LongFieldWidthMovesTheFollowingOffsets) {
  auto fields = make_fields({{"A", 'C', 5}, {"MEMOTEXT", 'C', 300}, {"B", 'N', 4}});
  std::string file = path("long.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  std::string bytes = read_file_bytes(file);
  EXPECT_EQ(hex(le16(1 + 5 + 300 + 4)), hex(bytes.substr(10, 2)));
  // The second descriptor: length byte 0, long length 300 (2C 01).
  EXPECT_EQ("00 00 2C 01", hex(bytes.substr(64 + 16, 4)));

  ASSERT_EQ(0, open(file, &handle));
  auto pack = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
  pack.handle = handle;
  pack.field_number = 3;
  ASSERT_EQ(0, call(pack));
  EXPECT_EQ(1u + 5 + 300, pack.field_offset);
  EXPECT_EQ(0, close(handle));
}

TEST_F(DbfLayoutTest, TypeAndReservedBytesAreCopied) {
  std::vector<FieldDescriptor> fields(1);
  std::memcpy(fields[0].name, "x", 2);
  fields[0].type = '?';
  std::memset(fields[0].reserved1, 0xA1, 4);
  fields[0].length = 7;
  fields[0].decimals = 3;
  fields[0].long_length[0] = 0x55;  // ignored when the length byte is set
  std::memset(fields[0].reserved2, 0xB2, 12);
  std::string file = path("raw.dbf");
  ASSERT_EQ(0, create(file, fields, 0x8B & 0x7F));
  std::string bytes = read_file_bytes(file);
  EXPECT_EQ("0B", hex(bytes.substr(0, 1)));
  EXPECT_EQ(hex(unhex("58 00000000000000000000 3F A1A1A1A1 07 03 5500") + std::string(12, '\xB2')),
            hex(bytes.substr(32, 32)));
}

TEST_F(DbfLayoutTest, CreateLimits) {
  std::string file = path("limits.dbf");
  std::vector<FieldDescriptor> none;
  EXPECT_EQ(TX_BAD_FIELD_COUNT, create(file, none));

  std::vector<FieldDescriptor> many(256, make_field({"F", 'C', 1}));
  EXPECT_EQ(TX_BAD_FIELD_COUNT, create(file, many));
  EXPECT_FALSE(file_exists(file));

  auto unterminated = make_fields({{"GOOD", 'C', 1}, {"ELEVENCHARS", 'C', 1}});
  EXPECT_EQ(TX_FIELD_NAME_UNTERMINATED, create(file, unterminated));
  EXPECT_EQ(hex(std::string("ELEVENCHARS", 11)), hex(std::string(unterminated[1].name, 11)));

  // 65535 bytes with the flag are allowed, one more is not.
  auto widest = make_fields({{"A", 'C', 65000}, {"B", 'C', 534}});
  EXPECT_EQ(0, create(path("widest.dbf"), widest));
  auto too_wide = make_fields({{"A", 'C', 65000}, {"B", 'C', 535}});
  EXPECT_EQ(TX_RECORD_TOO_LONG, create(file, too_wide));
  EXPECT_FALSE(file_exists(file));
}

TEST_F(DbfLayoutTest, ExistingFileIsRefusedAndLeftUntouched) {
  std::string file = path("emp.dbf");
  auto fields = three_fields();
  ASSERT_EQ(0, create(file, fields));
  patch_file_bytes(file, 20, "mine");
  std::string before = read_file_bytes(file);
  auto other = make_fields({{"X", 'N', 3}});
  EXPECT_EQ(TX_FILE_EXISTS, create(file, other));
  EXPECT_EQ(hex(before), hex(read_file_bytes(file)));
}

TEST_F(DbfLayoutTest, TwoHundredFiftyFiveFieldsOpenAgain) {
  std::vector<FieldDescriptor> fields;
  for (int i = 0; i < 255; ++i) fields.push_back(make_field({"F" + std::to_string(i), 'C', 2}));
  std::string file = path("wide.dbf");
  ASSERT_EQ(0, create(file, fields));
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  StatDataPack info = stat(handle);
  EXPECT_EQ(255, info.field_count);
  EXPECT_EQ(511u, info.record_length);
  EXPECT_EQ(0, close(handle));
}

TEST_F(DbfLayoutTest, StatOfANewFile) {
  auto fields = three_fields();
  std::string file = path("emp.dbf");
  ASSERT_EQ(0, create(file, fields));
  patch_file_bytes(file, 14, "\x07\x09");
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle, 0x00070042));
  StatDataPack info = stat(handle);
  EXPECT_EQ(1u, info.kind_flags);
  EXPECT_EQ(0u, info.state_flags);
  EXPECT_EQ(0u, info.progress);
  EXPECT_EQ(3, info.field_count);
  EXPECT_EQ(0x00070042u, info.open_mode);
  EXPECT_STREQ(file.c_str(), info.file_name);
  EXPECT_EQ(3u, info.version);
  EXPECT_EQ(2000u << 16, info.date);  // year byte 0 reads 2000, month and day 0
  EXPECT_EQ(0u, info.record_count);
  EXPECT_EQ(42u, info.record_length);
  EXPECT_EQ(7u, info.header_byte14);
  EXPECT_EQ(9u, info.header_byte15);
  EXPECT_NE(nullptr, info.control_block);
  EXPECT_EQ(0, info.memo_handle);
  EXPECT_EQ(0u, info.lock_count);
  EXPECT_EQ(0, close(handle));

  // Years: byte 126 is 2026, byte 5 is 2005.
  for (auto [byte, year] : {std::pair{126, 2026u}, std::pair{5, 2005u}, std::pair{70, 1970u}}) {
    patch_file_bytes(file, 1, std::string{static_cast<char>(byte), 12, 31});
    ASSERT_EQ(0, open(file, &handle));
    EXPECT_EQ((year << 16) + (12 << 8) + 31, stat(handle).date) << byte;
    EXPECT_EQ(0, close(handle));
  }
}

}  // namespace
}  // namespace tarvex::test
