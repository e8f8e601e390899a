// The pack journal: how far a PACK_RECORDS_XB got, kept in the data file
// itself so that a pack whose process dies can be finished by the next open.
//
// While a pack runs, byte 14 of the header holds dbf::kUncleanPacking and the
// header's record count is still the count before the pack; the journal
// starts where the records end by that count (where the 0x1A mark was):
//
//   header | descriptors | record 1 .. record c | journal head | m records
//
// Journal head (32 bytes, little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      8    signature "TXPACKJ" and 0x1A
//   8      4    write slot: the record number the next kept record goes to
//   12     4    read slot: the next record to read
//   16     4    m: kept records of the pass held after the head (0: none)
//   20     4    n: records that pass read
//   24     4    check: FNV-1a over bytes 0 .. 23
//   28     4    zero
//
// Every pass reads n records from the read slot and writes its m kept ones
// at the write slot, which never passes the read slot. A pass whose writes
// would reach its own unread originals (write slot + m > read slot) first
// copies the m records after the head and names them in it; the head is
// rewritten after every pass that wrote. Finishing a pack is then: write
// the m records of the head (if any) at its write slot, advance both slots,
// and go on packing from there. The header write at the end cuts the file
// before the journal and clears the mark.
#pragma once

#include <cstdint>

#include "data/dbf_format.h"

namespace tarvex::data {

constexpr uint32_t kJournalHeadSize = 32;
constexpr uint8_t kJournalSignature[8] = {'T', 'X', 'P', 'A', 'C', 'K', 'J', 0x1A};
constexpr uint32_t kJournalWriteSlot = 8;
constexpr uint32_t kJournalReadSlot = 12;
constexpr uint32_t kJournalKept = 16;
constexpr uint32_t kJournalRead = 20;
constexpr uint32_t kJournalCheck = 24;

struct PackProgress {
  uint32_t write_slot;
  uint32_t read_slot;
  uint32_t kept;  // m
  uint32_t read;  // n
};

inline uint32_t journal_check(const uint8_t* head) {
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < kJournalCheck; ++i) hash = (hash ^ head[i]) * 16777619u;
  return hash;
}

inline void encode_journal_head(const PackProgress& progress, uint8_t* head) {
  for (uint32_t i = 0; i < kJournalHeadSize; ++i) head[i] = 0;
  for (uint32_t i = 0; i < 8; ++i) head[i] = kJournalSignature[i];
  dbf::store_u32le(head + kJournalWriteSlot, progress.write_slot);
  dbf::store_u32le(head + kJournalReadSlot, progress.read_slot);
  dbf::store_u32le(head + kJournalKept, progress.kept);
  dbf::store_u32le(head + kJournalRead, progress.read);
  dbf::store_u32le(head + kJournalCheck, journal_check(head));
}

// False when the head is not a sound journal head.
inline bool decode_journal_head(const uint8_t* head, PackProgress* progress) {
  for (uint32_t i = 0; i < 8; ++i) {
    if (head[i] != kJournalSignature[i]) return false;
  }
  if (dbf::load_u32le(head + kJournalCheck) != journal_check(head)) return false;
  progress->write_slot = dbf::load_u32le(head + kJournalWriteSlot);
  progress->read_slot = dbf::load_u32le(head + kJournalReadSlot);
  progress->kept = dbf::load_u32le(head + kJournalKept);
  progress->read = dbf::load_u32le(head + kJournalRead);
  return true;
}

}  // namespace tarvex::data
