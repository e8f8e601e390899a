// The DBT memo file: the one place where its bytes are described.
//
// A memo file is a sequence of blocks of `block size` bytes; block n starts at
// byte n * block size. Block 0 holds the header, memos start at block 1 or
// later. Every number is a little-endian 32-bit unsigned value.
//
//   block 0          block 1          block 2          block 3
//   +----------------+----------------+----------------+----------------+
//   | header | zeros | FFFF0800 len   | data ... pad   | next len (free)|
//   +----------------+----------------+----------------+----------------+
//
// Header (block 0; 24 significant bytes):
//   OFFSET SIZE DESCRIPTION
//   0      4    next free block: head of the free chain (1 in a new file)
//   4      4    reserved, 0 in a new file, kept
//   8      8    base name: up to 8 characters of the data file's name without
//               directory and extension, zero-padded, not terminated when it
//               has 8 characters; written at create, not used afterwards
//   16     4    reserved, 0 in a new file, kept
//   20     4    block size in bytes (system variable 38 at create)
// A new file is the header followed by zero bytes up to min(block size, 512)
// bytes; with larger blocks the rest of block 0 lies beyond the end of file.
//
// Memo block (the first block of a memo):
//   0      4    marker 0x0008FFFF (bytes FF FF 08 00)
//   4      4    stored length: data length + 8
//   8      n    the memo's bytes, running on into the following blocks
// A memo occupies ceil(stored length / block size) consecutive blocks. After
// the data of a newly written or grown memo, zero bytes pad the file to the
// next multiple of min(block size, 512) counted from the memo's first block,
// never past the end of the memo's last block.
//
// Free block (the first block of a freed memo or of a freed tail):
//   0      4    next element of the free chain
//   4      4    stored length, unchanged from when it was a memo; for a freed
//               tail the tail's size in bytes (a multiple of the block size)
// The free run there has ceil(stored length / block size) blocks (a stored
// length of 0 counts as one block).
//
// Free chain: the header's next-free field heads a chain of free runs linked
// through their first word. It never ends in 0: its last element is the block
// just past the last memo, where a read comes back short and new memos are
// appended. Freed runs are pushed at the head; runs are never merged or split.
#pragma once

#include <cstdint>

#include "core/coding.h"

namespace tarvex::dbt {

// Header offsets.
constexpr uint32_t kHeaderNextFree = 0;
constexpr uint32_t kHeaderReserved1 = 4;
constexpr uint32_t kHeaderBaseName = 8;
constexpr uint32_t kHeaderReserved2 = 16;
constexpr uint32_t kHeaderBlockSize = 20;
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kBaseNameSize = 8;

// Memo and free block header offsets.
constexpr uint32_t kBlockWord0 = 0;  // marker, or next free block
constexpr uint32_t kBlockStoredLength = 4;
constexpr uint32_t kBlockHeaderSize = 8;  // data starts here

constexpr uint32_t kMemoMarker = 0x0008FFFF;
constexpr uint32_t kMinBlockSize = 24;  // smaller block sizes refuse every block access
constexpr uint32_t kPadUnit = 512;      // padding and the first read stop at 512 bytes

// Byte order (core/coding.h).
using tarvex::load_u32le;
using tarvex::store_u32le;

}  // namespace tarvex::dbt
