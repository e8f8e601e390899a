// Tables with Visual FoxPro fields (I, Y, T, B, V and the null flags) and the
// 263-byte backlink after the header terminator: records written through
// the engine keep exactly the caller's bytes in those fields, and the
// header's extra bytes stay as they were.
#include <string>

#include "data_fixture.h"

namespace tarvex::test {
namespace {

class ForeignFieldsTest : public DataTest {};

std::string descriptor(const char* name, char type, uint8_t width, uint8_t flags = 0) {
  std::string bytes = name;
  bytes.resize(11, '\0');
  return bytes + type + std::string(4, '\0') + char(width) + '\0' + char(flags) +
         std::string(13, '\0');
}

TEST_F(ForeignFieldsTest, RecordWritesKeepTheCallersBytesAndTheBacklink) {
  // ID I, PRICE Y, STAMP T, RATIO B, NOTE V(6, nullable), _NullFlags 0(1).
  const std::string fields = descriptor("ID", 'I', 4) + descriptor("PRICE", 'Y', 8) +
                             descriptor("STAMP", 'T', 8) + descriptor("RATIO", 'B', 8) +
                             descriptor("NOTE", 'V', 6, 0x06) +
                             descriptor("_NullFlags", '0', 1, 0x05);
  const uint32_t header_length = 32 + 6 * 32 + 1 + 263;
  const uint32_t record_length = 1 + 4 + 8 + 8 + 8 + 6 + 1;
  std::string backlink(263, '\0');
  backlink.replace(0, 18, "..\\data\\shop.dbc\0\0", 18);
  const std::string header = "\x30\x7E\x0C\x10" + le32(1) + le16(header_length) +
                             le16(record_length) + std::string(17, '\0') + "\x03" +
                             std::string(2, '\0') + fields + "\x0D" + backlink;
  // Bytes of every kind: NULs, 0xFF, a negative integer, a NaN double, a
  // varchar whose length sits in its last byte, null flags set.
  const std::string first = std::string(" \xFF\xFF\xFF\xFF", 5) + std::string(8, '\0') +
                            std::string("\x8C\x85\x25\x00\x10\x27\x00\x00", 8) +
                            std::string("\x00\x00\x00\x00\x00\x00\xF8\x7F", 8) +
                            std::string("ab\0\0\0\x02", 6) + "\x02";
  ASSERT_EQ(record_length, first.size());
  const std::string file = path("shop.dbf");
  ASSERT_TRUE(write_file_bytes(file, header + first + "\x1A"));

  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  EXPECT_EQ(6, stat(handle).field_count);
  std::string second = first;
  second.replace(1, 4, "\x07\x00\x00\x80", 4);
  second.replace(29, 7, std::string("\0\0\0\0\0\0\0", 7));
  int32_t number = 0;
  ASSERT_EQ(0, add(handle, second, &number));
  EXPECT_EQ(2, number);
  std::string third = second;
  third.replace(5, 8, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  ASSERT_EQ(0, update(handle, 1, third));
  std::string read;
  ASSERT_EQ(0, get(handle, 1, &read));
  EXPECT_EQ(third, read);
  ASSERT_EQ(0, close(handle));

  const std::string after = read_file_bytes(file);
  ASSERT_EQ(header_length + 2 * record_length + 1, after.size());
  // The header keeps its fields and backlink; the count and date may change.
  EXPECT_EQ(header.substr(32), after.substr(32, header_length - 32));
  EXPECT_EQ(header[0], after[0]);
  EXPECT_EQ(2u, le32_at(after, 4));
  EXPECT_EQ(third, after.substr(header_length, record_length));
  EXPECT_EQ(second, after.substr(header_length + record_length, record_length));
}

}  // namespace
}  // namespace tarvex::test
