// Routines shared by the data-file code only (not a door for other
// subsystems; they use data_file.h).
#pragma once

#include <cstdint>

#include "data/data_file.h"

namespace tarvex::data {

// The mode handed to the open service for an OPEN_DATA_XB mode: bits 16 to
// 22 folded into the hint bits, the rest masked off.
inline uint32_t open_service_mode(uint32_t mode) {
  return (mode | ((mode & 0xFFFF0000u) >> 8)) & 0x77F7u;
}

constexpr uint32_t kOpenModeKeepCase = 0x80000000u;
constexpr uint32_t kCreateOpenMode = 0x12;   // read and write, no sharing
constexpr uint32_t kBackupOpenMode = 0x112;  // the same with the sequential hint

// A file name or field list given as address 0: what the platform reports
// for a bad address (EFAULT).
constexpr int32_t kBadAddress = 14;

// Checks a header-length image read from a file (damaged and foreign files
// end here). The field list ends at the first descriptor slot that starts
// with 0x0D, or without one at the header length; as many fields as the
// header length holds are read. An empty list with records longer than the
// deletion flag: 8605. A record length of 0: 8606. On success *fields
// receives the field count.
//
// Fields that do not fit a shorter record length are refused where they
// would be read (key expressions: 8611).
[[nodiscard]] int32_t check_image(const uint8_t* image, uint32_t header_length, uint32_t* fields);

// Character fields wider than 255 bytes whose high width byte sits in the
// decimals byte (dbf_format.h) get their width as a long length in the image.
void read_wide_character_widths(uint8_t* image, uint32_t fields);

// Sum of the widths of the first `fields` descriptors of an image.
uint32_t sum_of_widths(const uint8_t* image, uint32_t fields);

// Lays out and writes a new, closed data file (and its memo file when the
// version byte asks for one) from `fields` descriptors. Field names in
// `descriptors` are normalised in place. 8605, 8602, 8603, the upper-case
// service's status, 80 when the file exists, file and memory statuses, the
// memo create's status. A file once created stays on disk.
[[nodiscard]] int32_t create_data_file(const char* name, uint32_t fields, uint8_t* descriptors,
                                       uint8_t version);

// Finishes a PACK_RECORDS_XB whose process died (the file carries the
// packing mark): replays the pass its journal holds, packs the rest, and
// sets the new record count in the image (the caller writes the header).
// 8613 when the journal is not sound, read, write and memory statuses.
[[nodiscard]] int32_t finish_interrupted_pack(DataControlBlock* dcb);

}  // namespace tarvex::data
