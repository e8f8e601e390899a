// read_at and write_at with the built-in vectors take one pread/pwrite; the
// file position must still be the one a seek and a transfer would have left,
// for the calls that depend on it (a plain read or write, a zero-byte write
// that sets the end, a relative seek, file_size).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/services.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class PositionedTransfer : public TempDirTest {
 protected:
  void SetUp() override {
    const std::string name = path("p.bin");
    ASSERT_EQ(0, os::create_file(name.c_str()));
    ASSERT_EQ(0, os::open_file(name.c_str(), TX_MODE_READ_WRITE, &handle_));
    ASSERT_EQ(0, os::write(handle_, "0123456789", 10));
  }
  void TearDown() override { EXPECT_EQ(0, os::close_file(handle_)); }

  uint32_t position() {
    uint32_t here = 0;
    EXPECT_EQ(0, os::seek(handle_, 1, 0, &here));
    return here;
  }

  int32_t handle_ = 0;
};

TEST_F(PositionedTransfer, PlainReadAndWriteGoOnAfterTheBytesMoved) {
  char got[4] = {};
  ASSERT_EQ(0, os::read_at(handle_, 2, got, 3));
  EXPECT_EQ(0, std::memcmp(got, "234", 3));
  uint32_t count = 0;
  ASSERT_EQ(0, os::read(handle_, got, 2, &count));
  EXPECT_EQ(0, std::memcmp(got, "56", 2));

  ASSERT_EQ(0, os::write_at(handle_, 1, "ab", 2));
  ASSERT_EQ(0, os::write(handle_, "c", 1));
  ASSERT_EQ(0, os::read_at(handle_, 0, got, 4));
  EXPECT_EQ(0, std::memcmp(got, "0abc", 4));
  EXPECT_EQ(4u, position());
}

TEST_F(PositionedTransfer, ZeroByteWriteCutsAfterThePositionedWrite) {
  ASSERT_EQ(0, os::write_at(handle_, 6, "x", 1));
  ASSERT_EQ(0, os::write(handle_, nullptr, 0));
  uint32_t size = 0;
  ASSERT_EQ(0, os::file_size(handle_, &size));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(7u, position());  // file_size restored it
}

TEST_F(PositionedTransfer, ShortReadLeavesThePositionAtTheEnd) {
  ASSERT_EQ(0, os::seek(handle_, 0, 0));
  char got[8] = {};
  uint32_t count = 0;
  ASSERT_EQ(0, os::read_at(handle_, 7, got, 8, &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(TX_SHORT_READ, os::read_at(handle_, 8, got, 4));
  EXPECT_EQ(10u, position());
}

}  // namespace
}  // namespace tarvex::test
