// Damaged memo files become statuses: no hang, no crash, no read or write
// outside a buffer. Also: failures injected part-way through ADD and UPDATE
// leave every live memo intact.
#include <string>

#include "memo_fixture.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

class MemoDamageTest : public MemoFileTest {
 protected:
  // Overwrites bytes of the memo file while the header image stays in memory.
  void patch(uint32_t offset, const std::string& bytes) {
    patch_file_bytes(memo_path(), offset, bytes);
  }
  // Patches the header on disk and opens the file again to take it in.
  void patch_header(uint32_t offset, const std::string& bytes) {
    close();
    patch(offset, bytes);
    open();
  }
  int32_t add_status(uint32_t length) {
    const std::string data = pattern(length, 3);
    uint32_t number = 0;
    return memo_add(&memo_, data.data(), length, &number);
  }
};

TEST_F(MemoDamageTest, FreeChainThatLoopsFailsWith8707) {
  create_and_open();
  add(pattern(100, 1));
  add(pattern(100, 2));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  ASSERT_EQ(0, memo_delete(&memo_, 2));
  // 2 -> 1 -> 2 -> ... and no run holds 600 bytes.
  patch(512, le32(2));
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(600));
  // A run that links to itself.
  patch(1024, le32(2));
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(600));
  // A small memo still fits the first run: first fit stops before the loop.
  EXPECT_EQ(2u, add(pattern(10, 4)));
}

// A free run whose length reaches over live memos: adding a memo that
// would take those blocks is refused and every live memo keeps its bytes.
TEST_F(MemoDamageTest, FreeRunReachingOverLiveMemosIsRefused) {
  create_and_open();
  ASSERT_EQ(1u, add(pattern(100, 1)));
  ASSERT_EQ(2u, add(pattern(100, 2)));
  ASSERT_EQ(3u, add(pattern(900, 3)));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  patch(512 + 4, le32(3 * 512));  // run 1 now claims blocks 1 to 3
  const std::string before = bytes();
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(1000));
  EXPECT_TRUE(before == bytes());
  EXPECT_EQ(pattern(100, 2), get(2));
  EXPECT_EQ(pattern(900, 3), get(3));
  // A memo that fits the run's first block still goes there.
  EXPECT_EQ(1u, add(pattern(50, 4)));
  EXPECT_EQ(pattern(100, 2), get(2));
  // A chain head pointing into the second block of memo 3.
  patch_header(0, le32(4));
  const std::string now = bytes();
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(10));
  EXPECT_TRUE(now == bytes());
  EXPECT_EQ(pattern(900, 3), get(3));
}

// A chain element inside a live memo that is too small for the new memo:
// the walk passes it, and unlinking the run after it would write the link
// into the live memo's data.
TEST_F(MemoDamageTest, ChainElementInsideALiveMemoIsNeverWrittenTo) {
  create_and_open();
  ASSERT_EQ(1u, add(pattern(100, 1)));
  ASSERT_EQ(2u, add(pattern(900, 2)));  // blocks 2 and 3
  patch(3 * 512, le32(4) + le32(8));    // block 3 reads as a one-block run to the end
  const std::string memo2 = get(2);
  patch_header(0, le32(3));
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(600));
  EXPECT_EQ(memo2, get(2));
}

// The block at the end of the file, where a memo is appended, already holds
// the last bytes of a memo whose stored length reaches into it.
TEST_F(MemoDamageTest, AppendOverTheEndOfALiveMemoIsRefused) {
  create_and_open();
  ASSERT_EQ(1u, add(pattern(100, 1)));
  ASSERT_EQ(2u, add(pattern(500, 2)));  // ends 4 bytes before block 3
  patch(2 * 512 + 4, le32(516));        // now it reaches 4 bytes into block 3
  patch(3 * 512, "tail");
  const std::string memo2 = get(2);
  ASSERT_EQ(508u, memo2.size());
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(10));
  EXPECT_EQ(memo2, get(2));
}

TEST_F(MemoDamageTest, LongSoundChainIsWalkedToItsEnd) {
  create_and_open(64);
  constexpr uint32_t kMemos = 300;
  for (uint32_t i = 1; i <= kMemos; ++i) ASSERT_EQ(i, add(pattern(20, i)));
  for (uint32_t i = 1; i <= kMemos; ++i) ASSERT_EQ(0, memo_delete(&memo_, i));
  // 300 one-block runs, none big enough: the walk reaches the end of the file.
  EXPECT_EQ(kMemos + 1, add(pattern(100, 1)));
  EXPECT_EQ(kMemos, add(pattern(50, 2)));  // the last freed run heads the chain
}

TEST_F(MemoDamageTest, BrokenLinksFailWithTheirStatuses) {
  create_and_open();
  add(pattern(100, 1));
  add(pattern(100, 2));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  patch(512, le32(2));  // run 1 links to live memo 2
  EXPECT_EQ(TX_MEMO_CHAIN_IN_USE, add_status(600));
  patch(512, le32(0));  // a zero link
  EXPECT_EQ(TX_MEMO_BLOCK_ZERO, add_status(600));
  patch_header(0, le32(0));  // a zero head
  EXPECT_EQ(TX_MEMO_BLOCK_ZERO, add_status(10));
  EXPECT_EQ(pattern(100, 2), get(2));
}

TEST_F(MemoDamageTest, BlockSizeBelow24RefusesEveryBlockAccess) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, 23));
  data_ = path("small.dbf");
  EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_create_file(data_.c_str()));
  EXPECT_FALSE(file_exists(path("small.dbt")));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, -512));
  EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_create_file(data_.c_str()));

  create_and_open();
  add(pattern(100, 1));
  for (uint32_t size : {0u, 16u, 23u}) {
    ASSERT_EQ(0, memo_write_header(&memo_));
    patch_header(20, le32(size));
    uint32_t length = 0, number = 1, count = 10;
    char buffer[10];
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_get_size(&memo_, 1, &length));
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_get(&memo_, 1, 0, buffer, &count));
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, add_status(5));
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_update(&memo_, &number, 0, "x", 1));
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_update(&memo_, &number, 0, nullptr, 1));
    EXPECT_EQ(TX_MEMO_BLOCK_SIZE, memo_delete(&memo_, 1));
  }
}

TEST_F(MemoDamageTest, MemoNumbersBeyondTheFile) {
  create_and_open();
  add(pattern(100, 1));
  // 38 just past the file; 8316 where the position no longer fits 32 bits.
  for (const auto& [number, status] : {std::pair<uint32_t, int32_t>{2, TX_SHORT_READ},
                                       {8000000, TX_SHORT_READ},
                                       {8388608, TX_POSITION_RANGE},
                                       {0xFFFFFFFF, TX_POSITION_RANGE}}) {
    uint32_t length = 0, updated = number, count = 10;
    char buffer[10];
    EXPECT_EQ(status, memo_get_size(&memo_, number, &length)) << number;
    EXPECT_EQ(status, memo_get(&memo_, number, 0, buffer, &count)) << number;
    EXPECT_EQ(status, memo_update(&memo_, &updated, 0, "x", 1)) << number;
    EXPECT_EQ(status, memo_delete(&memo_, number)) << number;
  }
  // A chain that leads beyond 4 GiB cannot append there.
  patch_header(0, le32(0x00900000));
  EXPECT_EQ(TX_POSITION_RANGE, add_status(10));
  EXPECT_EQ(pattern(100, 1), get(1));
}

TEST_F(MemoDamageTest, StoredLengthPastTheEndOfFile) {
  create_and_open();
  add(pattern(100, 1));
  patch(516, le32(100008));  // claims 100000 bytes; the file has 1024
  uint32_t length = 0;
  EXPECT_EQ(TX_SHORT_READ, memo_get_size(&memo_, 1, &length));
  // A read delivers what the file holds and never more than asked.
  std::string out(100000, '\x55');
  uint32_t count = 100000;
  ASSERT_EQ(0, memo_get(&memo_, 1, 0, out.data(), &count));
  EXPECT_EQ(1024u - 520u, count);
  EXPECT_EQ(pattern(100, 1), out.substr(0, 100));
  EXPECT_EQ(std::string(100000 - count, '\x55'), out.substr(count));
  // Growing it must copy what is not there: 38, the memo stays as it was.
  uint32_t number = 1;
  EXPECT_EQ(TX_SHORT_READ, memo_update(&memo_, &number, 100000, "x", 1));
  EXPECT_EQ(1u, number);
  EXPECT_EQ(TX_SHORT_READ, memo_update(&memo_, &number, 0, nullptr, 10));
  EXPECT_EQ(TX_SHORT_READ, memo_delete(&memo_, 1));  // its run would poison the chain
  EXPECT_EQ(std::string("\xFF\xFF\x08\x00", 4) + le32(100008), block(1, 8));
  EXPECT_EQ(2u, next_free());
  // A stored length that cannot describe a memo is not a memo block.
  patch(516, le32(7));
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, memo_get_size(&memo_, 1, &length));
  EXPECT_EQ(TX_NOT_MEMO_BLOCK, memo_delete(&memo_, 1));
  count = 10;
  EXPECT_EQ(TX_MEMO_OFFSET, memo_get(&memo_, 1, 0, out.data(), &count));
  EXPECT_EQ(0u, count);
}

TEST_F(MemoDamageTest, ShortHeaderFailsTheOpenWith38) {
  create_and_open();
  close();
  ASSERT_TRUE(write_file_bytes(memo_path(), std::string("\x01\0\0\0\0\0\0\0\0\0", 10)));
  EXPECT_EQ(TX_SHORT_READ, memo_open_file(&memo_, data_.c_str(), TX_MODE_READ_WRITE));
  EXPECT_EQ(0, memo_.handle);
  // A missing memo file: the open service's file-not-found.
  std::remove(memo_path().c_str());
  EXPECT_EQ(2, memo_open_file(&memo_, data_.c_str(), TX_MODE_READ_WRITE));
  EXPECT_EQ(0, memo_.handle);
}

TEST_F(MemoDamageTest, CreateRefusesAnExistingFile) {
  create_and_open();
  add(pattern(100, 1));
  const std::string before = bytes();
  EXPECT_EQ(TX_FILE_EXISTS, memo_create_file(data_.c_str()));
  EXPECT_EQ(before, bytes());
}

// A block size that is not a multiple of 512: padding a reused one-block run
// up to the next 512 bytes would run over the memo in the following block.
TEST_F(MemoDamageTest, PaddingStopsAtTheEndOfTheMemosLastBlock) {
  create_and_open(600);
  EXPECT_EQ(1u, add(pattern(100, 1)));
  EXPECT_EQ(2u, add(pattern(300, 2)));
  ASSERT_EQ(0, memo_delete(&memo_, 1));
  EXPECT_EQ(1u, add(pattern(512, 3)));  // 520 bytes: pads 80, not 504
  EXPECT_EQ(pattern(300, 2), get(2));
  EXPECT_EQ(std::string(80, '\0'), bytes().substr(600 + 520, 80));
  // Growing in place pads the same way.
  uint32_t number = 2;
  ASSERT_EQ(0, memo_update(&memo_, &number, 300, pattern(200, 4).data(), 200));
  EXPECT_EQ(2u, number);
  EXPECT_EQ(pattern(300, 2) + pattern(200, 4), get(2));
}

// A write failing at each point of ADD and of a moving UPDATE in turn: the
// operation fails with the injected status, every live memo keeps its bytes,
// and the file goes on working.
TEST_F(MemoDamageTest, FailuresPartWayLeaveLiveMemosIntact) {
  create_and_open();
  const std::string first = pattern(100, 1), second = pattern(700, 2);
  ASSERT_EQ(1u, add(first));
  ASSERT_EQ(2u, add(second));
  ASSERT_EQ(0, memo_delete(&memo_, 1));  // reuse and relinking happen too
  ASSERT_EQ(0, memo_write_header(&memo_));
  const std::string image = bytes();
  FaultVectors faults;
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    faults.reset();
    faults.fail_at(Service::kWrite, n, 5);
    uint32_t added = 0, moved = 2;
    const std::string more = pattern(300, 9);
    int32_t status = memo_add(&memo_, more.data(), 300, &added);
    if (status == 0) status = memo_update(&memo_, &moved, 1020, "0123456789ABCDEFGHIJ", 20);
    if (!faults.fired()) {
      ASSERT_EQ(0, status);
      ASSERT_NE(2u, moved);
      const std::string now = get(moved);
      ASSERT_EQ(1040u, now.size());
      EXPECT_EQ(second, now.substr(0, 700));
      EXPECT_EQ("0123456789ABCDEFGHIJ", now.substr(1020));
      EXPECT_EQ(more, get(added));
      EXPECT_GT(n, 3u);  // each write of both operations was failed once
      break;
    }
    EXPECT_EQ(5, status);
    EXPECT_EQ(second, get(2));
    // Back to the files as they were for the next round.
    faults.reset();
    close();
    ASSERT_TRUE(write_file_bytes(memo_path(), image));
    open();
  }
}

}  // namespace
}  // namespace tarvex::test
