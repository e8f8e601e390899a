// Single-record operations and GET_DESCRIPTOR_XB, and a long random sequence
// of record operations checked against a simple model.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data_fixture.h"

namespace tarvex::test {
namespace {

class RecordsTest : public DataTest {
 protected:
  // Fills a GET_DESCRIPTOR_XB pack with the handle, field number and optional name, then stores
  // the call's status inside the pack. The whole pack is returned so tests can read the field
  // number, offset and descriptor that the call writes back. The default empty name makes the call
  // look a field up by its number alone.
  DescriptorPack descriptor_call(int32_t handle, int32_t number, const char* name = "") {
    auto pack = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
    pack.handle = handle;
    pack.field_number = number;
    std::strncpy(pack.descriptor.name, name, sizeof pack.descriptor.name);
    pack.status = call(pack);
    return pack;
  }
};

TEST_F(RecordsTest, DescriptorsByNumberAndByName) {
  auto fields = make_fields({{"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"FNAME", 'C', 16}});
  std::string file = path("emp.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, create(file, fields));
  ASSERT_EQ(0, open(file, &handle));

  // The offset counts the one-byte deletion flag: SSN starts at 1, LNAME at 1 + 9 = 10, FNAME at
  // 10 + 16 = 26.
  DescriptorPack third = descriptor_call(handle, 3);
  ASSERT_EQ(0, third.status);
  EXPECT_EQ(26u, third.field_offset);
  EXPECT_STREQ("FNAME", third.descriptor.name);
  EXPECT_EQ(16, third.descriptor.length);

  // Number 0 with a name selects lookup by name, and the call writes back the field's number, here
  // 2.
  DescriptorPack by_name = descriptor_call(handle, 0, "LNAME");
  ASSERT_EQ(0, by_name.status);
  EXPECT_EQ(2, by_name.field_number);
  EXPECT_EQ(10u, by_name.field_offset);
  EXPECT_EQ('C', by_name.descriptor.type);

  // Name lookup is exact: a different case or a prefix of a field name is not found.
  EXPECT_EQ(TX_FIELD_NOT_FOUND, descriptor_call(handle, 0, "lname").status);
  EXPECT_EQ(TX_FIELD_NOT_FOUND, descriptor_call(handle, 0, "LNAM").status);
  // Only numbers from 1 to the field count, here 3, are accepted.
  EXPECT_EQ(TX_BAD_FIELD_COUNT, descriptor_call(handle, 4).status);
  EXPECT_EQ(TX_BAD_FIELD_COUNT, descriptor_call(handle, -1).status);

  // The internal lookup gives the offset counted after the deletion flag.
  DataControlBlock* dcb = nullptr;
  ASSERT_EQ(0, find_data_file(handle, &dcb));
  FieldInfo field{};
  // The name is handed over in an 11-byte buffer, zero-filled after the text.
  const char padded[11] = "FNAME";
  ASSERT_EQ(0, field_by_name(dcb, padded, &field));
  EXPECT_EQ(3u, field.number);
  // This is 9 + 16, one less than the 26 that GET_DESCRIPTOR_XB reports for the same field.
  EXPECT_EQ(25u, field.data_offset);
  EXPECT_EQ(16u, field.width);
  EXPECT_EQ('C', field.type);
  EXPECT_EQ(0, close(handle));
}

TEST_F(RecordsTest, ReadWriteDeleteAndUndelete) {
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(path("t.dbf"), 3, &handle));
  std::string record;
  ASSERT_EQ(0, get(handle, 2, &record));
  // Record n holds record_text(n - 1).
  EXPECT_EQ(record_text(1), record);

  ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle, 2));
  // Deleting or undeleting a record twice is not an error.
  ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle, 2));
  ASSERT_EQ(0, get(handle, 2, &record));
  EXPECT_EQ("*" + record_text(1).substr(1), record);  // only the flag changed
  ASSERT_EQ(0, record_call(UNDELETE_RECORD_XB, handle, 2));
  ASSERT_EQ(0, record_call(UNDELETE_RECORD_XB, handle, 2));
  ASSERT_EQ(0, get(handle, 2, &record));
  EXPECT_EQ(record_text(1), record);

  // An update may write the deletion flag itself as the record's first byte.
  ASSERT_EQ(0, update(handle, 3, "*" + record_text(7).substr(1)));
  ASSERT_EQ(0, get(handle, 3, &record));
  EXPECT_EQ("*" + record_text(7).substr(1), record);
  EXPECT_EQ(1u, stat(handle).state_flags & 1);  // from the adds, not the rewrites
  ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
  // After the header flush clears bit 0, rewriting an existing record leaves it clear.
  ASSERT_EQ(0, update(handle, 1, record_text(9)));
  EXPECT_EQ(0u, stat(handle).state_flags & 1);
  EXPECT_EQ(0, close(handle));
}

TEST_F(RecordsTest, BadRecordNumbersAndBuffers) {
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(path("t.dbf"), 3, &handle));
  std::string record;
  // Zero, one past the count of 3, and a negative number are rejected by every record operation.
  for (int32_t number : {0, 4, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(TX_BAD_RECORD_NUMBER, get(handle, number, &record));
    EXPECT_EQ(TX_BAD_RECORD_NUMBER, update(handle, number, record_text(0)));
    EXPECT_EQ(TX_BAD_RECORD_NUMBER, record_call(DELETE_RECORD_XB, handle, number));
    EXPECT_EQ(TX_BAD_RECORD_NUMBER, record_call(UNDELETE_RECORD_XB, handle, number));
    EXPECT_EQ(TX_BAD_RECORD_NUMBER, record_call(REMOVE_LAST_RECORD_XB, handle, number));
  }
  for (int32_t func : {GET_RECORD_XB, ADD_RECORD_XB, UPDATE_RECORD_XB}) {
    // A call made without a record buffer fails and adds nothing, so the count stays 3.
    EXPECT_EQ(TX_NO_RECORD_BUFFER, record_call(func, handle, 1)) << func;
  }
  EXPECT_EQ(3u, stat(handle).record_count);

  // Record positions beyond system variable 40.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MAX_RECORD_OFFSET, 97 + 19));
  EXPECT_EQ(0, get(handle, 2, &record));
  EXPECT_EQ(TX_POSITION_RANGE, get(handle, 3, &record));
  EXPECT_EQ(TX_POSITION_RANGE, add(handle, record_text(3)));
  EXPECT_EQ(0, close(handle));
}

TEST_F(RecordsTest, RemoveLastRecordCutsTheFile) {
  int32_t handle = 0;
  std::string file = path("t.dbf");
  ASSERT_EQ(0, make_table(file, 5, &handle));
  // Only the current last record may be removed.
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, record_call(REMOVE_LAST_RECORD_XB, handle, 4));
  ASSERT_EQ(0, record_call(REMOVE_LAST_RECORD_XB, handle, 5));
  std::string bytes = read_file_bytes(file);
  // The file is the header, four 19-byte records and one 0x1A end byte.
  ASSERT_EQ(97u + 4 * 19 + 1, bytes.size());
  // Bytes 4 to 7 hold the record count as a little-endian 32-bit value.
  EXPECT_EQ(hex(le32(4)), hex(bytes.substr(4, 4)));
  EXPECT_EQ(hex(record_text(3) + "\x1A"), hex(bytes.substr(97 + 3 * 19)));

  // A record another writer appended counts: the header is read again first.
  patch_file_bytes(file, 4, le32(5));
  patch_file_bytes(file, 97 + 4 * 19, record_text(8) + "\x1A");
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, record_call(REMOVE_LAST_RECORD_XB, handle, 4));
  EXPECT_EQ(5u, stat(handle).record_count);
  EXPECT_EQ(0, record_call(REMOVE_LAST_RECORD_XB, handle, 5));
  EXPECT_EQ(0, close(handle));
}

// Random adds, updates, deletes, undeletes, removals, header flushes and
// re-opens against a vector of records; logs its seed.
TEST_F(RecordsTest, RandomOperationsAgreeWithAModel) {
  // The seed comes from the system, and the trace prints it on failure so the failing sequence can
  // be replayed.
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::string file = path("model.dbf");
  int32_t handle = 0;
  ASSERT_EQ(0, make_table(file, 0, &handle));
  std::vector<std::string> model;
  for (int step = 0; step < 2000; ++step) {
    uint32_t choice = random() % 100;
    // Each step draws the choice, the index and the text in the same order, whichever operation is
    // chosen.
    uint32_t n = model.empty() ? 0 : static_cast<uint32_t>(random() % model.size());
    std::string text = record_text(random() % 50000);
    // Out of 100, the split is 35 adds, 20 updates, 15 deletes, 8 undeletes, 8 removals of the
    // last record, 6 reads, 4 header flushes, 2 re-opens and 2 packs. An empty model always adds.
    if (choice < 35 || model.empty()) {
      int32_t number = 0;
      ASSERT_EQ(0, add(handle, text, &number));
      model.push_back(text);
      // The number returned for a new record equals the model's new size.
      ASSERT_EQ(model.size(), static_cast<size_t>(number));
    } else if (choice < 55) {
      ASSERT_EQ(0, update(handle, static_cast<int32_t>(n + 1), text));
      model[n] = text;
    } else if (choice < 70) {
      ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle, static_cast<int32_t>(n + 1)));
      model[n][0] = '*';
    } else if (choice < 78) {
      ASSERT_EQ(0, record_call(UNDELETE_RECORD_XB, handle, static_cast<int32_t>(n + 1)));
      model[n][0] = ' ';
    } else if (choice < 86) {
      ASSERT_EQ(0, record_call(REMOVE_LAST_RECORD_XB, handle, static_cast<int32_t>(model.size())));
      model.pop_back();
    } else if (choice < 92) {
      std::string record;
      ASSERT_EQ(0, get(handle, static_cast<int32_t>(n + 1), &record));
      ASSERT_EQ(model[n], record);
    } else if (choice < 96) {
      ASSERT_EQ(0, handle_call(FLUSH_DATA_HEADER_XB, handle));
    } else if (choice < 98) {
      ASSERT_EQ(0, close(handle));
      ASSERT_EQ(0, open(file, &handle));
    } else {
      // Packing an empty table fails with a bad record number. Otherwise the model keeps, in
      // order, every record whose flag is not '*'.
      ASSERT_EQ(model.empty() ? TX_BAD_RECORD_NUMBER : 0, handle_call(PACK_RECORDS_XB, handle));
      std::vector<std::string> kept;
      for (const std::string& record : model) {
        if (record[0] != '*') kept.push_back(record);
      }
      model = kept;
    }
  }
  ASSERT_EQ(model, records(handle));
  ASSERT_EQ(0, close(handle));
  std::string bytes = read_file_bytes(file);
  std::string expected_tail;
  for (const std::string& record : model) expected_tail += record;
  // The closed file must be the header, every model record in order, and one end byte.
  EXPECT_EQ(97 + expected_tail.size() + 1, bytes.size());
  EXPECT_EQ(hex(expected_tail + "\x1A"), hex(bytes.substr(97)));
}

}  // namespace
}  // namespace tarvex::test
