// The exact bytes of memo files: a new file, memos with their padding, the
// free chain, reuse, growth in place, moves and truncation.
#include <string>

#include "memo_fixture.h"

namespace tarvex::test {
namespace {

using MemoFormatTest = MemoFileTest;

std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string memo_head(uint32_t stored) { return std::string("\xFF\xFF\x08\x00", 4) + le32(stored); }

TEST_F(MemoFormatTest, NewFileIsHeaderAndZeros) {
  create_and_open(512, "employees.dbf");
  const std::string expected = le32(1) + zeros(4) + "employee" + zeros(4) + le32(512) + zeros(488);
  EXPECT_EQ(expected, bytes());

  // A short base name is zero-padded; a block size above 512 still writes 512 bytes.
  close();
  create_and_open(1024, "e.x.dbf");
  EXPECT_EQ(le32(1) + zeros(4) + "e" + zeros(7) + zeros(4) + le32(1024) + zeros(488), bytes());
  // A block size below 512 writes one block.
  close();
  create_and_open(24, "tiny.dbf");
  EXPECT_EQ(le32(1) + zeros(4) + "tiny" + zeros(4) + zeros(4) + le32(24), bytes());
}

TEST_F(MemoFormatTest, HundredByteMemoIsPaddedToItsBlock) {
  create_and_open();
  const std::string data = pattern(100, 1);
  EXPECT_EQ(1u, add(data));
  EXPECT_EQ(2u, next_free());
  const std::string file = bytes();
  ASSERT_EQ(1024u, file.size());
  EXPECT_EQ(le32(2), file.substr(0, 4));
  EXPECT_EQ(memo_head(108) + data + zeros(404), file.substr(512));
  EXPECT_EQ(data, get(1));
}

TEST_F(MemoFormatTest, SixHundredByteMemoTakesTwoBlocks) {
  create_and_open();
  const std::string data = pattern(600, 2);
  EXPECT_EQ(1u, add(data));
  EXPECT_EQ(3u, next_free());
  const std::string file = bytes();
  ASSERT_EQ(1536u, file.size());
  EXPECT_EQ(memo_head(608) + data + zeros(416), file.substr(512));
}

TEST_F(MemoFormatTest, LargeBlocksPadToTheNext512Bytes) {
  create_and_open(1024);
  EXPECT_EQ(1u, add(pattern(100, 1)));
  EXPECT_EQ(2u, add(pattern(1100, 2)));  // 1108 bytes: two blocks, padded to 1536
  const std::string file = bytes();
  ASSERT_EQ(2048u + 1536u, file.size());
  EXPECT_EQ(zeros(404), file.substr(1024 + 108, 404));
  EXPECT_EQ(zeros(512 - 84), file.substr(2048 + 1108));
  EXPECT_EQ(4u, next_free());
}

TEST_F(MemoFormatTest, DeletesBuildTheFreeChain) {
  create_and_open();
  for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(i, add(pattern(100, i)));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  ASSERT_EQ(0, memo_delete(&memo_, 3));
  // Chain: header -> 3 -> 1 -> 4 (end of file); stored lengths stay.
  EXPECT_EQ(3u, next_free());
  EXPECT_EQ(le32(4) + le32(108), block(1, 8));
  EXPECT_EQ(le32(1) + le32(108), block(3, 8));
  EXPECT_EQ(le32(3), bytes().substr(0, 4));
  EXPECT_EQ(pattern(100, 2), get(2));

  uint32_t size = 0;
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, memo_get_size(&memo_, 1, &size));
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, memo_delete(&memo_, 3));
}

TEST_F(MemoFormatTest, ReuseTakesTheFirstRunThatFits) {
  create_and_open();
  EXPECT_EQ(1u, add(pattern(100, 1)));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  // 50 bytes fit block 1 (504 usable): reused, the chain goes back to the end.
  EXPECT_EQ(1u, add(pattern(50, 2)));
  EXPECT_EQ(2u, next_free());
  EXPECT_EQ(memo_head(58) + pattern(50, 2) + zeros(454), bytes().substr(512));

  // 600 bytes do not fit a one-block run: appended, the run stays free.
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  EXPECT_EQ(2u, add(pattern(600, 3)));
  EXPECT_EQ(1u, next_free());
  EXPECT_EQ(le32(4), block(1, 4));

  // Chain 1 (one block) -> 2 (two blocks) -> 4: 600 bytes skip run 1 and take
  // run 2, whose successor is linked into block 1.
  ASSERT_EQ(0, memo_delete(&memo_, 2));
  EXPECT_EQ(2u, next_free());
  EXPECT_EQ(le32(1), block(2, 4));
  EXPECT_EQ(2u, add(pattern(600, 4)));
  EXPECT_EQ(1u, next_free());
  EXPECT_EQ(le32(4) + le32(58), block(1, 8));
  EXPECT_EQ(pattern(600, 4), get(2));
}

TEST_F(MemoFormatTest, UpdatesInPlaceAndGrowsInPlace) {
  create_and_open();
  EXPECT_EQ(1u, add(pattern(100, 1)));
  uint32_t number = 1;
  ASSERT_EQ(0, memo_update(&memo_, &number, 10, "0123456789", 10));
  std::string data = pattern(100, 1).replace(10, 10, "0123456789");
  EXPECT_EQ(1u, number);
  EXPECT_EQ(memo_head(108) + data, block(1, 108));

  // 10 bytes at 95 of 100: 105 bytes, still in block 1.
  ASSERT_EQ(0, memo_update(&memo_, &number, 95, "abcdefghij", 10));
  data = data.substr(0, 95) + "abcdefghij";
  EXPECT_EQ(1u, number);
  EXPECT_EQ(memo_head(113) + data + zeros(399), bytes().substr(512));
  EXPECT_EQ(2u, next_free());
}

TEST_F(MemoFormatTest, GrowthPastTheBlockMovesTheMemo) {
  create_and_open();
  EXPECT_EQ(1u, add(pattern(100, 1)));
  uint32_t number = 1;
  ASSERT_EQ(0, memo_update(&memo_, &number, 500, "abcdefghij", 10));
  // 518 bytes need two blocks: a new memo at 2 (next free 4). Memo 1 stays
  // whole until the header write, since a record still names it until its
  // caller stores the new number; the header write then frees it.
  EXPECT_EQ(2u, number);
  EXPECT_EQ(4u, next_free());
  EXPECT_EQ(memo_head(108) + pattern(100, 1), read_file_bytes(memo_path()).substr(512, 108));
  ASSERT_EQ(0, memo_write_header(&memo_));
  EXPECT_EQ(1u, next_free());
  const std::string file = bytes();
  ASSERT_EQ(2048u, file.size());
  EXPECT_EQ(le32(4) + le32(108), file.substr(512, 8));
  EXPECT_EQ(memo_head(518) + pattern(100, 1), file.substr(1024, 108));
  EXPECT_EQ("abcdefghij" + zeros(506), file.substr(1024 + 508));
  const std::string moved = get(2);
  ASSERT_EQ(510u, moved.size());
  EXPECT_EQ(pattern(100, 1), moved.substr(0, 100));
  EXPECT_EQ("abcdefghij", moved.substr(500));
}

TEST_F(MemoFormatTest, TruncationFreesTheTail) {
  create_and_open();
  EXPECT_EQ(1u, add(pattern(600, 1)));
  uint32_t number = 1;
  ASSERT_EQ(0, memo_update(&memo_, &number, 0, nullptr, 100));
  EXPECT_EQ(1u, number);
  // Block 2 became a free run of 512 bytes heading the chain, linked to 3.
  EXPECT_EQ(2u, next_free());
  EXPECT_EQ(memo_head(108) + pattern(100, 1), block(1, 108));
  EXPECT_EQ(le32(3) + le32(512), block(2, 8));
  EXPECT_EQ(pattern(100, 1), get(1));
  // The freed tail serves the next small memo.
  EXPECT_EQ(2u, add(pattern(20, 2)));
  EXPECT_EQ(3u, next_free());

  // Truncating within the same block changes the length only.
  ASSERT_EQ(0, memo_update(&memo_, &number, 0, nullptr, 40));
  EXPECT_EQ(memo_head(48), block(1, 8));
  EXPECT_EQ(3u, next_free());
  EXPECT_EQ(TX_MEMO_NOT_SHORTER, memo_update(&memo_, &number, 0, nullptr, 40));
  EXPECT_EQ(TX_MEMO_NOT_SHORTER, memo_update(&memo_, &number, 0, nullptr, 41));
}

TEST_F(MemoFormatTest, ReadsDeliverWhatTheMemoHolds) {
  create_and_open();
  const std::string data = pattern(700, 5);
  EXPECT_EQ(1u, add(data));
  struct Case {
    uint32_t offset, count, delivered;
    int32_t status;
  };
  const Case cases[] = {
      {0, 1000, 700, 0},
      {0, 100, 100, 0},
      {400, 100, 100, 0},  // inside the first 512 bytes
      {500, 100, 100, 0},
      {650, 100, 50, 0},
      {699, 5, 1, 0},  // across and past the block
      {700, 10, 0, TX_MEMO_OFFSET},
      {5000, 1, 0, TX_MEMO_OFFSET},
  };
  for (const Case& c : cases) {
    std::string out(c.count, '\x55');
    uint32_t count = c.count;
    EXPECT_EQ(c.status, memo_get(&memo_, 1, c.offset, out.data(), &count)) << c.offset;
    EXPECT_EQ(c.delivered, count) << c.offset;
    if (c.status == 0) EXPECT_EQ(data.substr(c.offset, c.delivered), out.substr(0, count));
    EXPECT_EQ(std::string(c.count - count, '\x55'), out.substr(count)) << "wrote past the count";
  }
}

TEST_F(MemoFormatTest, MemosSurviveCloseAndReopen) {
  create_and_open();
  for (uint32_t i = 1; i <= 5; ++i) add(pattern(100 * i, i));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  uint32_t number = 3;
  ASSERT_EQ(0, memo_update(&memo_, &number, 0, nullptr, 10));
  const uint32_t head = next_free();
  reopen();
  EXPECT_EQ(head, next_free());
  EXPECT_EQ(0u, memo_.flags);
  EXPECT_EQ(pattern(200, 2), get(2));
  EXPECT_EQ(pattern(10, 3), get(3));
  EXPECT_EQ(pattern(500, 5), get(5));
  // The freed run of memo 1 is reused after reopening.
  EXPECT_EQ(1u, add(pattern(30, 9)));
}

TEST_F(MemoFormatTest, HeaderImageIsTheAuthorityUntilWritten) {
  create_and_open();
  EXPECT_EQ(1u, add(pattern(10, 1)));
  EXPECT_EQ(kMemoHeaderChangedFlag, memo_.flags);
  EXPECT_EQ(le32(1), read_file_bytes(memo_path()).substr(0, 4));  // not yet written
  EXPECT_EQ(TX_HEADER_CHANGED, memo_reread_header(&memo_));
  ASSERT_EQ(0, memo_write_header(&memo_));
  EXPECT_EQ(0u, memo_.flags);
  EXPECT_EQ(le32(2), read_file_bytes(memo_path()).substr(0, 4));
  EXPECT_EQ(0, memo_reread_header(&memo_));
  EXPECT_EQ(2u, next_free());
}

}  // namespace
}  // namespace tarvex::test
