// Test files as bytes: whole reads and writes, patches at an offset, and the
// little-endian numbers of the file formats, for literal expectations and
// for damaging a file on purpose. Included by engine_test.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex::test {

// Whole file as bytes (empty when it cannot be read).
std::string read_file_bytes(const std::string& path);
// Makes the file hold exactly `bytes`; false when it cannot be written.
bool write_file_bytes(const std::string& path, const std::string& bytes);
// Overwrites bytes.size() bytes of an existing file at `offset`, the rest of
// the file unchanged (it grows when the bytes reach past its end). A file that
// cannot be opened or written fails the test, so no case passes on a patch
// that never happened.
void patch_file_bytes(const std::string& path, uint64_t offset, const std::string& bytes);

// The 2 and 4 little-endian bytes of a value.
std::string le16(uint32_t value);
std::string le32(uint32_t value);
// The little-endian number at `offset` of `bytes`; 0 and a test failure when
// the bytes end before it.
uint16_t le16_at(const std::string& bytes, size_t offset);
uint32_t le32_at(const std::string& bytes, size_t offset);

}  // namespace tarvex::test
