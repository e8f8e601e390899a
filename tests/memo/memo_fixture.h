// A running engine and one memo file reached through the memo entries
// directly (no data file): create, open, operate, inspect the bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "memo/dbt_format.h"
#include "memo/memo_access.h"
#include "memo/memo_file.h"
#include "support/engine_test.h"

namespace tarvex::test {

// Deterministic memo contents: `length` bytes that differ with `seed`.
inline std::string pattern(uint32_t length, uint32_t seed) {
  std::string s(length, '\0');
  for (uint32_t i = 0; i < length; ++i) s[i] = static_cast<char>('A' + (i * 7 + seed * 13) % 26);
  return s;
}

class MemoFileTest : public EngineTest {
 protected:
  void TearDown() override {
    if (memo_.handle != 0) EXPECT_EQ(0, memo_close_file(&memo_));
    EngineTest::TearDown();
  }

  // Creates the memo file of data file `data_name` with `block_size` and opens it.
  void create_and_open(uint32_t block_size = 512, const std::string& data_name = "emp.dbf") {
    data_ = path(data_name);
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, block_size));
    ASSERT_EQ(0, memo_create_file(data_.c_str()));
    open();
  }
  void open() { ASSERT_EQ(0, memo_open_file(&memo_, data_.c_str(), TX_MODE_READ_WRITE)); }
  void close() { ASSERT_EQ(0, memo_close_file(&memo_)); }
  void reopen() {
    close();
    open();
  }

  std::string memo_path() const {
    char name[300];
    EXPECT_EQ(0, memo_file_name(data_.c_str(), name, sizeof name));
    return name;
  }
  // The memo file as it is on disk, after writing the header image.
  std::string bytes() {
    EXPECT_EQ(0, memo_write_header(&memo_));
    return read_file_bytes(memo_path());
  }
  std::string block(uint32_t number, uint32_t length) {
    return bytes().substr(number * block_size_(), length);
  }

  uint32_t add(const std::string& data) {
    uint32_t number = 0;
    EXPECT_EQ(0, memo_add(&memo_, data.data(), static_cast<uint32_t>(data.size()), &number));
    return number;
  }
  std::string get(uint32_t number) {
    uint32_t size = 0;
    EXPECT_EQ(0, memo_get_size(&memo_, number, &size));
    std::string out(size, '\0');
    uint32_t count = size;
    EXPECT_EQ(0, memo_get(&memo_, number, 0, out.data(), &count));
    out.resize(count);
    return out;
  }
  uint32_t next_free() const { return load_u32le(memo_.header + dbt::kHeaderNextFree); }

  MemoState memo_{};
  std::string data_;

 private:
  uint32_t block_size_() const { return load_u32le(memo_.header + dbt::kHeaderBlockSize); }
};

}  // namespace tarvex::test
