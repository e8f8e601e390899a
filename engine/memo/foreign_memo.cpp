// Opening a table's memo file by its version byte, and reading the memo
// formats of other writers (foreign_memo_format.h).
#include "memo/foreign_memo.h"

#include <algorithm>
#include <cstring>

#include "core/registry.h"
#include "memo/dbt_format.h"
#include "memo/foreign_memo_format.h"
#include "platform/services.h"
#include "tarvex/tarvex.h"

namespace tarvex {
namespace {

// Both bits of this mask must be set in the version byte, so 0x8B counts as our own memo format
// and 0x80 does not.
constexpr uint8_t kOwnMemoBits = 0x88;
constexpr uint8_t kDbase3WithMemo = 0x83;
constexpr uint8_t kDbase4WithMemo = 0x84;
// Only this open status sends open_fpt on to the other spelling. Any other failure is returned as
// it is.
constexpr int32_t kFileNotFound = 2;
// dBASE III text is scanned for its end mark in pieces of this size, so a memo of any length needs
// only this one stack buffer.
constexpr uint32_t kScanPiece = 512;

// These versions are read through an .fpt. 0x30 to 0x32 are missing from memo_required, so their
// tables may have no memo file.
bool foxpro_version(uint8_t version) {
  return version == 0xF5 || version == 0xFB || (version >= 0x30 && version <= 0x32);
}

// Opens <stem>.fpt, or <stem>.FPT, in the data file's case first.
int32_t open_fpt(const char* data_file_name, uint32_t open_mode, int32_t* handle) {
  char name[kMaxFileName];
  int32_t status = memo_file_name_with(data_file_name, "FPT", true, name, sizeof name);
  if (status != TX_OK) return status;
  status = os::open_file(name, open_mode, handle);
  if (status != kFileNotFound) return status;
  char other[kMaxFileName];
  // If the second name cannot be built, the first open's not-found status is what the caller sees.
  if (memo_file_name_with(data_file_name, "fpt", false, other, sizeof other) != TX_OK) {
    return status;
  }
  // When both spellings come out the same, the name is rebuilt from "FPT" without the first call's
  // case flag, so the retry tries a different name.
  if (std::strcmp(other, name) == 0) {
    (void)memo_file_name_with(data_file_name, "FPT", false, other, sizeof other);
  }
  return os::open_file(other, open_mode, handle);
}

uint32_t fpt_block_size(const MemoState* memo) {
  return foreign_memo::load_u16be(memo->header + foreign_memo::kFptBlockSize);
}

// Where memo `number` starts, checked against 32-bit offsets.
int32_t memo_start(const MemoState* memo, uint32_t number, uint32_t* start) {
  if (number == 0) return TX_MEMO_NUMBER_ZERO;
  const uint64_t block_size =
      memo->format == kMemoFoxPro ? fpt_block_size(memo) : foreign_memo::kDbase3BlockSize;
  // The product is computed in 64 bits so it cannot wrap. Memo 0x01000000 with 512-byte blocks
  // gives 0x200000000, which is refused here instead of reading at a wrapped offset.
  const uint64_t position = uint64_t{number} * block_size;
  if (position > UINT32_MAX) return TX_POSITION_RANGE;
  *start = static_cast<uint32_t>(position);
  return TX_OK;
}

// The data of memo `number`: where it starts and how long it is.
int32_t locate(MemoState* memo, uint32_t number, uint32_t* data_start, uint32_t* length) {
  uint32_t start = 0;
  if (int32_t status = memo_start(memo, number, &start)) return status;
  uint32_t file_size = 0;
  if (int32_t status = os::file_size(memo->handle, &file_size)) return status;
  // A start at or past the end is refused before anything is read.
  if (start >= file_size) return TX_SHORT_READ;
  if (memo->format == kMemoFoxPro) {
    uint8_t header[foreign_memo::kFptBlockHeaderSize];
    if (int32_t status = os::read_at(memo->handle, start, header, sizeof header)) return status;
    // The data start is kept in 64 bits so that data + stored cannot wrap. A stored length of
    // 0xFFFFFFF0 at start 512 sums past any 32-bit file size and is caught.
    const uint64_t data = uint64_t{start} + foreign_memo::kFptBlockHeaderSize;
    const uint32_t stored = foreign_memo::load_u32be(header + foreign_memo::kFptDataLength);
    // A length past the end of the file is damage, never handed on.
    if (data + stored > file_size) return TX_SHORT_READ;
    *data_start = static_cast<uint32_t>(data);
    *length = stored;
    return TX_OK;
  }
  // dBASE III: the text runs to the first 0x1A or the end of the file.
  *data_start = start;
  uint8_t piece[kScanPiece];
  // Pieces end at the file's end, so the last read is never short.
  for (uint32_t at = start; at < file_size;) {
    const uint32_t size = std::min<uint32_t>(kScanPiece, file_size - at);
    if (int32_t status = os::read_at(memo->handle, at, piece, size)) return status;
    const uint8_t* end = std::find(piece, piece + size, foreign_memo::kDbase3EndOfText);
    if (end != piece + size) {
      *length = at - start + static_cast<uint32_t>(end - piece);
      return TX_OK;
    }
    at += size;
  }
  *length = file_size - start;
  return TX_OK;
}

}  // namespace

bool memo_required(uint8_t version) {
  return (version & kOwnMemoBits) == kOwnMemoBits || version == kDbase3WithMemo ||
         version == kDbase4WithMemo || version == 0xF5 || version == 0xFB;
}

bool memo_possible(uint8_t version) { return memo_required(version) || foxpro_version(version); }

int32_t memo_open_for_version(MemoState* memo, const char* data_file_name, uint32_t open_mode,
                              uint8_t version) {
  if (!foxpro_version(version)) {
    // memo_open_file fills memo->header. The format becomes dBASE III by the version byte or by
    // 0x03 at header byte 16; otherwise it stays as memo_open_file set it.
    if (int32_t status = memo_open_file(memo, data_file_name, open_mode)) return status;
    const bool dbase3_header =
        memo->header[foreign_memo::kDbase3HeaderMarker] == foreign_memo::kDbase3Marker;
    if (version == kDbase3WithMemo || dbase3_header) memo->format = kMemoDbase3;
    return TX_OK;
  }
  int32_t handle = 0;
  if (int32_t status = open_fpt(data_file_name, open_mode, &handle)) return status;
  uint8_t header[dbt::kHeaderSize];
  int32_t status = os::read_at(handle, 0, header, sizeof header);
  // The 24 bytes read cover the 16-bit block size at offset 6. A size of 0 would put every memo at
  // byte 0, so it is refused and the handle closed.
  if (status == TX_OK && foreign_memo::load_u16be(header + foreign_memo::kFptBlockSize) == 0) {
    status = TX_MEMO_BLOCK_SIZE;
  }
  if (status != TX_OK) {
    (void)os::close_file(handle);  // the read's failure is the result
    return status;
  }
  *memo = MemoState{};
  std::memcpy(memo->header, header, sizeof header);
  memo->handle = handle;
  memo->format = kMemoFoxPro;
  return TX_OK;
}

int32_t foreign_memo_get_size(MemoState* memo, uint32_t number, uint32_t* length) {
  uint32_t start = 0;
  return locate(memo, number, &start, length);
}

int32_t foreign_memo_get(MemoState* memo, uint32_t number, uint32_t offset, void* buffer,
                         uint32_t* count) {
  const uint32_t wanted = *count;
  *count = 0;
  if (number == 0) return TX_MEMO_NUMBER_ZERO;
  if (buffer == nullptr) return TX_NO_MEMO_BUFFER;
  uint32_t start = 0, length = 0;
  if (int32_t status = locate(memo, number, &start, &length)) return status;
  // An offset at the data length is refused too, so size below is at least 1 unless the caller
  // asked for 0.
  if (offset >= length) return TX_MEMO_OFFSET;
  const uint32_t size = std::min(wanted, length - offset);
  // locate has checked that the memo lies within the file, so start + offset does not wrap.
  if (int32_t status = os::read_at(memo->handle, start + offset, buffer, size)) return status;
  *count = size;
  return TX_OK;
}

}  // namespace tarvex
