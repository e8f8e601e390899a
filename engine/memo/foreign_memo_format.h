// Memo files of other writers, which this engine reads and never writes: the
// one place where their bytes are described. A memo is known, as in our own
// .dbt (dbt_format.h), by the number of its first block.
//
// dBASE III .dbt (beside version 0x83 tables, and beside 0x84/0x8B tables
// whose .dbt header has 0x03 at byte 16). Little-endian; 512-byte blocks,
// whatever the header says:
//   OFFSET SIZE DESCRIPTION
//   0      4    next free block (blocks are never reused)
//   16     1    0x03 (some writers leave 0)
//   20     2    512, or 0
// Memo n starts at n * 512 with its text, no block header; the text ends at
// the first 0x1A (writers put two, 0x1A 0x1A) or at the end of the file.
//
// FoxPro and Visual FoxPro .fpt (beside version 0xF5, 0xFB, 0x30, 0x31 and
// 0x32 tables). Big-endian:
//   OFFSET SIZE DESCRIPTION
//   0      4    next free block
//   6      2    block size in bytes (1 or more; 64 is usual)
//   8      504  unused (the header fills 512 bytes)
// Memo n starts at n * block size:
//   0      4    type: 0 picture, 1 text, 2 object
//   4      4    data length
//   8      n    the data, running on into the following blocks
#pragma once

#include <cstdint>

namespace tarvex::foreign_memo {

constexpr uint32_t kDbase3BlockSize = 512;
constexpr uint32_t kDbase3HeaderMarker = 16;  // 0x03 there marks dBASE III
constexpr uint8_t kDbase3Marker = 0x03;
constexpr uint8_t kDbase3EndOfText = 0x1A;

constexpr uint32_t kFptBlockSize = 6;  // big-endian 16 bits
constexpr uint32_t kFptBlockType = 0;
constexpr uint32_t kFptDataLength = 4;
constexpr uint32_t kFptBlockHeaderSize = 8;

inline uint32_t load_u32be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint16_t load_u16be(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace tarvex::foreign_memo
