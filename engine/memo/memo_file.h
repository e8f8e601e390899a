// The memo file's door for the data-file code: the memo state kept inside
// each DataControlBlock and the memo steps of create, open, close, header
// write and header re-read.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kMemoHeaderChangedFlag = 0x1;  // MemoState::flags bit 0
constexpr int kMemoHeaderSize = 24;

// Memo state inside the DataControlBlock. handle 0: no memo file open.
struct MemoState {
  uint8_t header[kMemoHeaderSize];  // image of the 24 significant header bytes
  int32_t handle;
  uint32_t flags;                   // kMemoHeaderChangedFlag
  uint32_t last_block;              // number of the block whose header was read last
  uint32_t last_block_word0;        // its marker or next-free pointer
  uint32_t last_block_length;       // its stored length
};

// Creates the memo file that belongs to `data_file_name` (block size from
// system variable 38). Statuses: 8703, 8535, 80, file-service statuses.
[[nodiscard]] int32_t memo_create_file(const char* data_file_name);
// Opens the memo file of `data_file_name` with `open_mode` (as given to the
// open service) and reads its header into `memo`.
[[nodiscard]] int32_t memo_open_file(MemoState* memo, const char* data_file_name,
                                     uint32_t open_mode);
// Writes the header if changed, closes the file and clears the state.
[[nodiscard]] int32_t memo_close_file(MemoState* memo);
// Writes the header image when it has changed (and clears the flag).
[[nodiscard]] int32_t memo_write_header(MemoState* memo);
// Re-reads the header image from the file (8307 while it has changed).
[[nodiscard]] int32_t memo_reread_header(MemoState* memo);
// Builds the memo file's name from a data file's name (extension from
// system variable 39, in lower case when the data file's extension is).
[[nodiscard]] int32_t memo_file_name(const char* data_file_name, char* out, uint32_t out_size);

}  // namespace tarvex
