#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/coding.h"
#include "platform/write_ahead.h"

namespace tarvex::test {

namespace {

// The tests look at files beside the engine, as another process would after
// this one let its locks go: what the write-ahead area holds goes first.
void settle_engine_writes() { EXPECT_EQ(0, builtin::write_ahead::settle_all()); }

}  // namespace

std::string read_file_bytes(const std::string& path) {
  settle_engine_writes();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file_bytes(const std::string& path, const std::string& bytes) {
  settle_engine_writes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out.flush());
}

void patch_file_bytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  settle_engine_writes();
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file.is_open()) {
    ADD_FAILURE() << "cannot open " << path << " to patch it";
    return;
  }
  file.seekp(std::streamoff(offset));
  file.write(bytes.data(), std::streamsize(bytes.size()));
  if (!file.flush()) ADD_FAILURE() << "cannot patch " << path << " at " << offset;
}

std::string le16(uint32_t value) {
  std::string bytes(2, '\0');
  store_u16le(reinterpret_cast<uint8_t*>(bytes.data()), uint16_t(value));
  return bytes;
}

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  store_u32le(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return bytes;
}

namespace {

// The `size` bytes at `offset`, or nullptr and a test failure past the end.
const uint8_t* bytes_at(const std::string& bytes, size_t offset, size_t size) {
  if (offset > bytes.size() || bytes.size() - offset < size) {
    ADD_FAILURE() << "no " << size << " bytes at " << offset << " of " << bytes.size();
    return nullptr;
  }
  return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

}  // namespace

uint16_t le16_at(const std::string& bytes, size_t offset) {
  const uint8_t* p = bytes_at(bytes, offset, 2);
  return p != nullptr ? load_u16le(p) : 0;
}

uint32_t le32_at(const std::string& bytes, size_t offset) {
  const uint8_t* p = bytes_at(bytes, offset, 4);
  return p != nullptr ? load_u32le(p) : 0;
}

}  // namespace tarvex::test
