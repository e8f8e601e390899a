// Damaged and foreign data files: every one fails to open with a clear
// status, leaves nothing open or allocated, and is not changed on disk; a
// header re-read that would no longer fit the descriptors is refused.
#include <string>

#include "data_fixture.h"

namespace tarvex::test {
namespace {

class DamagedFileTest : public DataTest {
 protected:
  // A good two-field file (header length 97, record length 19) with 3 records
  // written, then damaged by `damage`.
  std::string make_file(const std::string& name) {
    std::string file = path(name);
    int32_t handle = 0;
    EXPECT_EQ(0, make_table(file, 3, &handle));
    EXPECT_EQ(0, close(handle));
    return file;
  }
};

struct Damage {
  const char* what;
  uint32_t offset;    // bytes written here ...
  std::string bytes;  // ... unless empty
  uint32_t cut_to;    // file cut to this size (0: not cut)
  int32_t status;
};

TEST_F(DamagedFileTest, OpenRefusesWithAStatusAndChangesNothing) {
  const Damage cases[] = {
      {"file shorter than the 32-byte header", 0, "", 20, TX_SHORT_READ},
      {"file shorter than its header length", 0, "", 90, TX_SHORT_READ},
      {"header length far beyond the file", 8, le16(65535), 0, TX_SHORT_READ},
      {"header length below one field", 8, le16(40), 0, TX_BAD_FIELD_COUNT},
      {"header length 0", 8, le16(0), 0, TX_BAD_FIELD_COUNT},
      {"terminator in the first descriptor slot", 32, "\x0D", 0, TX_BAD_FIELD_COUNT},
      {"record length 0", 10, le16(0), 0, TX_RECORD_LENGTH_ZERO},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.what);
    std::string file = make_file("bad.dbf");
    if (!damage.bytes.empty()) patch_file_bytes(file, damage.offset, damage.bytes);
    if (damage.cut_to != 0) cut_file(file, damage.cut_to);
    std::string before = read_file_bytes(file);
    intptr_t memory = query_sysvar(TX_SYSVAR_MEMORY_COUNTERS);
    int descriptors = open_descriptor_count();

    int32_t handle = 0;
    EXPECT_EQ(damage.status, open(file, &handle));
    EXPECT_EQ(hex(before), hex(read_file_bytes(file)));
    EXPECT_EQ(descriptors, open_descriptor_count());
    intptr_t after = query_sysvar(TX_SYSVAR_MEMORY_COUNTERS);
    // Allocations minus releases (each half wraps at 65536) are unchanged.
    EXPECT_EQ(((memory & 0xFFFF) - (memory >> 16)) & 0xFFFF,
              ((after & 0xFFFF) - (after >> 16)) & 0xFFFF);
    ASSERT_EQ(0, std::remove(file.c_str()));
  }
}

// A header that counts more records than the file holds, or whose record
// length runs the records past its end: reads of what is there still work,
// writes are refused before a byte lands past the end.
TEST_F(DamagedFileTest, WritesPastTheEndOfTheFileAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    std::string bytes;
    int32_t first_read;
  };
  const Case cases[] = {
      {"record count beyond the file", 4, le32(1000), 0},
      {"record length beyond the file", 10, le16(5000), TX_SHORT_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = make_file("long.dbf");
    patch_file_bytes(file, c.offset, c.bytes);
    const std::string before = read_file_bytes(file);
    int32_t handle = 0;
    ASSERT_EQ(0, open(file, &handle));
    std::string record;
    EXPECT_EQ(c.first_read, get(handle, 1, &record));
    const std::string row(stat(handle).record_length, ' ');
    EXPECT_EQ(TX_RECORDS_PAST_END, add(handle, row));
    EXPECT_EQ(TX_RECORDS_PAST_END, update(handle, 1, row));
    EXPECT_EQ(TX_RECORDS_PAST_END, record_call(DELETE_RECORD_XB, handle, 1));
    EXPECT_EQ(0, close(handle));
    EXPECT_EQ(hex(before), hex(read_file_bytes(file)));
    ASSERT_EQ(0, std::remove(file.c_str()));
  }
}

// Headers other writers make: no 0x0D after the descriptors (the header
// length gives the field count), a record shorter than its fields (open; a
// key over a field past the record is refused), a character field wider than
// 255 bytes with its high width byte in the decimals byte.
TEST_F(DamagedFileTest, HeadersOfOtherWritersOpen) {
  {
    std::string file = make_file("noterm.dbf");
    const std::string bytes = read_file_bytes(file);
    std::string changed = bytes.substr(0, 96) + bytes.substr(97);
    changed.replace(8, 2, le16(96));
    ASSERT_TRUE(write_file_bytes(file, changed));
    int32_t handle = 0;
    ASSERT_EQ(0, open(file, &handle));
    EXPECT_EQ(2, stat(handle).field_count);
    std::string record;
    ASSERT_EQ(0, get(handle, 3, &record));
    EXPECT_EQ(record_text(2), record);
    EXPECT_EQ(0, close(handle));
  }
  {
    std::string file = make_file("short.dbf");
    patch_file_bytes(file, 10, le16(15));  // AMOUNT (bytes 11..18) no longer fits
    int32_t handle = 0;
    ASSERT_EQ(0, open(file, &handle));
    std::string record;
    ASSERT_EQ(0, get(handle, 1, &record));
    EXPECT_EQ(15u, record.size());
    const std::string index = path("short.ix3");
    CreateIndexPack create{};
    create.func = CREATE_INDEX_XB;
    create.name = index.c_str();
    create.expression = "AMOUNT";
    create.data_handle = handle;
    create.key_flags = 1;
    create.node_size = 512;
    EXPECT_EQ(TX_FIELD_BEYOND_RECORD, CallGate(&create));
    create.expression = "NAME";
    EXPECT_EQ(0, CallGate(&create));
    EXPECT_EQ(0, close(handle));
  }
  {
    // NAME C(300) stored as length 44, decimals 1; CODE C(4): records of 305.
    std::string header =
        unhex("03 7B 0C 0F") + le32(1) + le16(97) + le16(305) + std::string(20, '\0');
    header += "NAME" + std::string(7, '\0') + "C" + std::string(4, '\0') + "\x2C\x01" +
              std::string(14, '\0');
    header +=
        "CODE" + std::string(7, '\0') + "C" + std::string(4, '\0') + "\x04" + std::string(15, '\0');
    header += "\x0D";
    const std::string row = " " + std::string(300, 'n') + "CODE";
    const std::string file = path("wide.dbf");
    const std::string bytes = header + row + "\x1A";
    ASSERT_TRUE(write_file_bytes(file, bytes));
    int32_t handle = 0;
    ASSERT_EQ(0, open(file, &handle));
    DescriptorPack field{};
    field.func = GET_DESCRIPTOR_XB;
    field.handle = handle;
    field.field_number = 2;
    ASSERT_EQ(0, CallGate(&field));
    EXPECT_EQ(301u, field.field_offset);
    field.field_number = 1;
    ASSERT_EQ(0, CallGate(&field));
    EXPECT_EQ(0, field.descriptor.length);
    EXPECT_EQ(300, field.descriptor.long_length[0] | field.descriptor.long_length[1] << 8);
    EXPECT_EQ(0, close(handle));
    EXPECT_EQ(bytes, read_file_bytes(file));  // nothing written back
  }
}

// Other writers make tables without fields (records of the deletion flag
// alone) and with more than 255 fields; the header length gives the count.
TEST_F(DamagedFileTest, HeadersWithoutFieldsOrWithMoreThan255FieldsOpen) {
  const struct {
    const char* what;
    uint8_t version;
    int fields;
    uint32_t after_terminator;  // bytes kept in the header after the 0x0D
  } cases[] = {
      {"no fields", 0x03, 0, 0},
      {"no fields and the 263-byte backlink", 0x30, 0, 263},
      {"256 fields", 0x03, 256, 0},
      {"as many fields as a 16-bit header length holds", 0x03, 2046, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t header_length = 32 * c.fields + 33 + c.after_terminator;
    std::string bytes = std::string(1, char(c.version)) + unhex("7E0C10 02000000") +
                        le16(uint16_t(header_length)) + le16(uint16_t(1 + c.fields));
    bytes += std::string(20, '\0');
    for (int i = 0; i < c.fields; ++i) {
      bytes +=
          "F" + std::string(10, '\0') + "C" + std::string(4, '\0') + "\x01" + std::string(15, '\0');
    }
    bytes += "\x0D" + std::string(c.after_terminator, '\0');
    const std::string first = " " + std::string(c.fields, 'a');
    const std::string second = "*" + std::string(c.fields, 'z');
    bytes += first + second + "\x1A";
    std::string file = path("peer.dbf");
    ASSERT_TRUE(write_file_bytes(file, bytes));

    int32_t handle = 0;
    ASSERT_EQ(0, open(file, &handle));
    EXPECT_EQ(c.fields, stat(handle).field_count);
    EXPECT_EQ(2u, stat(handle).record_count);
    std::string record;
    ASSERT_EQ(0, get(handle, 1, &record));
    EXPECT_EQ(first, record);
    ASSERT_EQ(0, get(handle, 2, &record));
    EXPECT_EQ(second, record);
    EXPECT_EQ(0, close(handle));
    EXPECT_EQ(bytes, read_file_bytes(file));
    ASSERT_EQ(0, std::remove(file.c_str()));
  }
}

TEST_F(DamagedFileTest, ExtraHeaderBytesAfterTheTerminatorKeepTheTrueFieldCount) {
  // Other tools may keep bytes after the terminator (a 263-byte block, for
  // one) and count them in the header length: the fields end at the 0x0D.
  std::string file = make_file("extra.dbf");
  std::string bytes = read_file_bytes(file);
  std::string header = bytes.substr(0, 97) + std::string(263, '\0');
  header.replace(8, 2, le16(97 + 263));
  std::string grown = header + bytes.substr(97);
  ASSERT_TRUE(write_file_bytes(file, grown));

  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  EXPECT_EQ(2, stat(handle).field_count);
  std::string record;
  ASSERT_EQ(0, get(handle, 3, &record));
  EXPECT_EQ(record_text(2), record);
  EXPECT_EQ(0, close(handle));
}

TEST_F(DamagedFileTest, HeaderRereadThatNoLongerFitsIsRefused) {
  std::string file = make_file("shared.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));

  patch_file_bytes(file, 4, le32(7));  // another writer added records: fine
  ASSERT_EQ(0, handle_call(READ_DATA_HEADER_XB, handle));
  EXPECT_EQ(7u, stat(handle).record_count);

  patch_file_bytes(file, 4, le32(9) + le16(129));  // another layout: refused
  EXPECT_EQ(TX_BAD_FIELD_COUNT, handle_call(READ_DATA_HEADER_XB, handle));
  patch_file_bytes(file, 8, le16(97) + le16(5));
  EXPECT_EQ(TX_RECORD_LENGTH_ZERO, handle_call(READ_DATA_HEADER_XB, handle));
  StatDataPack info = stat(handle);  // the image is as it was
  EXPECT_EQ(7u, info.record_count);
  EXPECT_EQ(19u, info.record_length);

  patch_file_bytes(file, 4, le32(3) + le16(97) + le16(19));
  ASSERT_EQ(0, handle_call(READ_DATA_HEADER_XB, handle));
  std::string record;
  ASSERT_EQ(0, add(handle, record_text(3)));
  EXPECT_EQ(TX_HEADER_CHANGED, handle_call(READ_DATA_HEADER_XB, handle));
  EXPECT_EQ(0, close(handle));
}

TEST_F(DamagedFileTest, RecordsClaimedBeyondTheEndOfTheFileReadShort) {
  std::string file = make_file("short.dbf");
  patch_file_bytes(file, 4, le32(1000));
  std::string before = read_file_bytes(file);
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  std::string record;
  EXPECT_EQ(0, get(handle, 3, &record));
  EXPECT_EQ(TX_SHORT_READ, get(handle, 4, &record));
  EXPECT_EQ(TX_SHORT_READ, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ(0, close(handle));
  EXPECT_EQ(hex(before), hex(read_file_bytes(file)));
}

TEST_F(DamagedFileTest, RecordCountBeyondThirtyTwoBitPositionsIsOutOfRange) {
  std::string file = make_file("huge.dbf");
  patch_file_bytes(file, 4, le32(0xFFFFFFFF));
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  std::string record;
  EXPECT_EQ(TX_POSITION_RANGE, get(handle, -1, &record));
  EXPECT_EQ(TX_POSITION_RANGE, add(handle, record_text(9)));
  EXPECT_EQ(TX_POSITION_RANGE, handle_call(PACK_RECORDS_XB, handle));
  EXPECT_EQ(0, close(handle));
}

}  // namespace
}  // namespace tarvex::test
