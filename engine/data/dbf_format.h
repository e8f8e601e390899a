// The DBF data file format, as this engine writes and accepts it.
//
//   offset 0                32               32 + 32n   header length
//   +-----------------------+----------------+----+----+-------------+---------+----+
//   | header (32 bytes)     | descriptor 1.. | .. | 0D | record 1 .. | .. rec c| 1A |
//   +-----------------------+----------------+----+----+-------------+---------+----+
//
// Every number is little-endian and unsigned; bytes are encoded only through
// the helpers of core/coding.h, never by writing a struct.
//
// Header:
//   OFFSET SIZE DESCRIPTION
//   0      1    version byte; (version & 0x88) == 0x88 means a memo file exists
//   1      1    year of last update - 1900 (0 in a new file; < 70 reads 20xx)
//   2      1    month of last update (0 in a new file)
//   3      1    day of last update (0 in a new file)
//   4      4    record count, deleted records included
//   8      2    header length: 32 * fields + 33, the offset of record 1
//                (other writers: 0 fields, or more than 255 up to what 16
//                bits hold; this engine creates 1 to 255)
//   10     2    record length: 1 (deletion flag) + the sum of the field widths
//   12     20   reserved: zero at create, otherwise kept as read; bytes 14 and
//                15 are reported by STAT_DATA_XB
//   14     1    (within the reserved bytes) "not closed cleanly", the customary
//                incomplete-transaction flag of this family of files: 0 in
//                every header write; 0x01 while a writer has changed records
//                or memos since its last header write, 0x02 while
//                PACK_RECORDS_XB is moving records (then a pack journal lies
//                after the last record, see pack_journal.h). Set in the file
//                alone, never in the image, so a cleanly closed file keeps
//                exactly the bytes it had.
//   16     4    (within the reserved bytes) pack generation: 0 while the table
//                was never packed; one more at every PACK_RECORDS_XB that
//                removed records (also one the next open finished) and at
//                every ZAP_DATA_XB of a table with records (wrapping past 0
//                to 1). An index remembers the generation it was built
//                against (ix3_format.h) and is refused when the two differ:
//                its record numbers are from before the renumbering. Other
//                readers of these files ignore the bytes.
//
// Field descriptor (32 bytes each, field k at 32 + 32 * (k - 1)):
//   OFFSET SIZE DESCRIPTION
//   0      11   name: up to 10 characters, NUL, zero padded, upper case
//   11     1    type letter (C, N, D, M, ...), upper case
//   12     4    reserved, copied from the creator
//   16     1    length 1..255; 0: the width is the long length
//   17     1    decimals, copied
//   18     2    long length: the width when the length byte is 0
//   20     12   reserved, copied from the creator
//
// Files of other writers: a character field wider than 255 bytes may keep
// the width's high byte in the decimals byte (length byte + 256 * decimals,
// long length 0). Such fields are read that way only when that reading, and
// not the plain one, makes the widths add up to the record length; the
// image then holds the width as a long length, the way this engine writes it.
// Some writers also leave out the 0x0D terminator; the header length then
// gives the field count.
//
// After the last descriptor: 0x0D. Records follow at the header length, each
// record-length bytes, byte 0 a space (active) or '*' (deleted). After the
// last record: 0x1A, and the file ends there whenever the header was written.
#pragma once

#include <cstdint>

#include "core/coding.h"

namespace tarvex::dbf {

// Header.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kOffVersion = 0;
constexpr uint32_t kOffYear = 1;
constexpr uint32_t kOffMonth = 2;
constexpr uint32_t kOffDay = 3;
constexpr uint32_t kOffRecordCount = 4;
constexpr uint32_t kOffHeaderLength = 8;
constexpr uint32_t kOffRecordLength = 10;
constexpr uint32_t kOffReserved14 = 14;
constexpr uint32_t kOffReserved15 = 15;
constexpr uint32_t kOffUnclean = kOffReserved14;
constexpr uint32_t kOffPackGeneration = 16;

// Field descriptor.
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kFdName = 0;
constexpr uint32_t kFdNameSize = 11;
constexpr uint32_t kFdNameCompared = 10;  // bytes compared by a lookup by name
constexpr uint32_t kFdType = 11;
constexpr uint32_t kFdReserved1 = 12;
constexpr uint32_t kFdLength = 16;
constexpr uint32_t kFdDecimals = 17;
constexpr uint32_t kFdLongLength = 18;
constexpr uint32_t kFdReserved2 = 20;

// Marks and flags.
constexpr uint8_t kHeaderTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kActiveFlag = 0x20;
constexpr uint8_t kDeletedFlag = 0x2A;
constexpr uint8_t kMemoVersionBits = 0x88;
constexpr uint32_t kYearPivot = 70;  // stored years below it are 20xx
constexpr uint8_t kClean = 0x00;
constexpr uint8_t kUncleanWriting = 0x01;  // records counted past the count may exist
constexpr uint8_t kUncleanPacking = 0x02;  // a pack journal follows the last record
inline bool is_unclean_mark(uint8_t value) {
  return value == kUncleanWriting || value == kUncleanPacking;
}

// Limits.
constexpr uint32_t kMaxFields = 255;  // at create; a read takes what the header length holds
constexpr uint32_t kMaxRecordLength = 65535;
constexpr uint32_t kMaxHeaderLength = 65535;

inline uint32_t header_length_for(uint32_t fields) { return kHeaderSize * fields + 33; }
inline uint32_t descriptor_offset(uint32_t index0) {
  return kHeaderSize + kDescriptorSize * index0;
}

// Byte order (core/coding.h), under the names the data code uses.
using tarvex::load_u16le;
using tarvex::load_u32le;
using tarvex::store_u16le;
using tarvex::store_u32le;

// Width of the field whose descriptor starts at `descriptor`: the length
// byte, or the long length when the length byte is 0.
inline uint32_t field_width(const uint8_t* descriptor) {
  uint32_t length = descriptor[kFdLength];
  return length != 0 ? length : load_u16le(descriptor + kFdLongLength);
}

// A descriptor that may hold the high byte of a character field's width in
// its decimals byte (see above).
inline bool wide_character_candidate(const uint8_t* descriptor) {
  return descriptor[kFdType] == 'C' && descriptor[kFdLength] != 0 && descriptor[kFdDecimals] != 0 &&
         load_u16le(descriptor + kFdLongLength) == 0;
}

inline bool has_memo(uint8_t version) { return (version & kMemoVersionBits) == kMemoVersionBits; }

}  // namespace tarvex::dbf
