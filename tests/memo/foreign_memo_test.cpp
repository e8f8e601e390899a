// Memo files of other writers (dBASE III .dbt, FoxPro .fpt): read through the
// memo codes, never changed.
#include <string>

#include "memo_table.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

using ForeignMemoTest = MemoTableTest;

// Big-endian 32-bit encoding, most significant byte first; the FPT image below stores its numbers
// this way, while the dBASE III image uses le32.
std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Memo 1 holds "first", memo 2 "second memo", as each format stores them.
std::string dbase3_memo_file(char byte16) {
  // The 512-byte header is 4 + 12 + 1 + 495 bytes: little-endian 3 as the next free block, then
  // the caller's byte at offset 16. Memo 1 fills block 1 (7 + 505 bytes) and memo 2 starts block
  // 2, each ending with two 0x1A bytes.
  std::string bytes = le32(3) + std::string(12, '\0') + byte16 + std::string(495, '\0');
  bytes += "first\x1A\x1A" + std::string(505, '\0');
  return bytes + "second memo\x1A\x1A";
}

std::string fpt_memo_file() {
  // The header is 4 + 4 + 504 = 512 bytes, with 64 in bytes 4 to 7, so with 64-byte blocks the
  // first memo lands in block 512 / 64 = 8.
  std::string bytes = be32(4) + std::string("\0\0\0\x40", 4) + std::string(504, '\0');
  // Each memo is a word of 1, a big-endian length, then the text: 8 + 5 = 13 bytes, padded out to
  // the 64-byte block.
  bytes += be32(1) + be32(5) + "first" + std::string(64 - 13, '\0');  // block 8
  bytes += be32(1) + be32(11) + "second memo";                        // block 9
  return bytes;
}

TEST_F(ForeignMemoTest, ReadButNeverWritten) {
  const struct {
    uint32_t version;
    const char* memo_name;
    std::string memo_bytes;
    uint32_t first, second;
  } cases[] = {
      {0x83, "t.dbt", dbase3_memo_file('\0'), 1, 2},
      {0x8B, "t.dbt", dbase3_memo_file('\x03'), 1, 2},
      {0xF5, "t.fpt", fpt_memo_file(), 8, 9},
      {0x30, "t.FPT", fpt_memo_file(), 8, 9},
  };
  // Each case removes every earlier memo name, creates the table again and patches its version
  // byte, so no file left by the previous case is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memo_name + std::to_string(c.version));
    for (const char* name : {"t.dbf", "t.dbt", "t.fpt", "t.FPT"}) std::remove(path(name).c_str());
    ASSERT_EQ(0, create(path("t.dbf"), 0x03));
    patch_file_bytes(path("t.dbf"), 0, std::string(1, static_cast<char>(c.version)));
    ASSERT_TRUE(write_file_bytes(path(c.memo_name), c.memo_bytes));
    int32_t h = 0;
    ASSERT_EQ(0, open(path("t.dbf"), &h));
    EXPECT_EQ("first", get_memo(h, c.first));
    EXPECT_EQ("second memo", get_memo(h, c.second));

    auto add = memo_pack(ADD_MEMO_XB, h);
    add.buffer = const_cast<char*>("x");
    add.count = 1;
    // Add, update and delete all return the foreign-format status, and the byte compare after
    // close shows the memo file was never written.
    EXPECT_EQ(TX_MEMO_FOREIGN_FORMAT, call(add));
    auto update = memo_pack(UPDATE_MEMO_XB, h, c.first);
    update.buffer = const_cast<char*>("x");
    update.count = 1;
    EXPECT_EQ(TX_MEMO_FOREIGN_FORMAT, call(update));
    auto remove = memo_pack(DELETE_MEMO_XB, h, c.second);
    EXPECT_EQ(TX_MEMO_FOREIGN_FORMAT, call(remove));
    EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
    EXPECT_EQ(c.memo_bytes, read_file_bytes(path(c.memo_name)));
  }
}

// A length that runs past the end of the file is damage, never read on.
TEST_F(ForeignMemoTest, FptLengthPastTheEndIsRefused) {
  ASSERT_EQ(0, create(path("t.dbf"), 0x03));
  patch_file_bytes(path("t.dbf"), 0, "\xF5");
  std::string bytes = fpt_memo_file();
  // Block 9 starts at 9 * 64 = 576, and its length field is the 4 bytes after the word. A length
  // of 1000 claims far more than the 11 bytes the file holds there.
  bytes.replace(9 * 64 + 4, 4, be32(1000));
  ASSERT_TRUE(write_file_bytes(path("t.fpt"), bytes));
  int32_t h = 0;
  ASSERT_EQ(0, open(path("t.dbf"), &h));
  auto past_end = memo_pack(GET_MEMO_SIZE_XB, h, 9);
  EXPECT_EQ(TX_SHORT_READ, call(past_end));
  auto zero = memo_pack(GET_MEMO_SIZE_XB, h, 0);
  EXPECT_EQ(TX_MEMO_NUMBER_ZERO, call(zero));
  EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
}

}  // namespace
}  // namespace tarvex::test
