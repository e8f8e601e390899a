// The memo file's door for the data-file code: the memo state kept inside
// each DataControlBlock and the memo steps of create, open, close, header
// write and header re-read.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kMemoHeaderChangedFlag = 0x1;  // MemoState::flags bit 0
constexpr int kMemoHeaderSize = 24;
// Memos moved away by UPDATE_MEMO_XB whose blocks wait for the next header
// write before they join the free chain (see memo_access.cpp).
constexpr uint32_t kMemoPendingFrees = 32;

// The layout of the open memo file: ours (dbt_format.h), or one of the
// formats of other writers that are only read (foreign_memo_format.h).
enum MemoFormat : uint32_t { kMemoOwnFormat = 0, kMemoDbase3 = 1, kMemoFoxPro = 2 };

// Memo state inside the DataControlBlock. handle 0: no memo file open.
struct MemoState {
  uint8_t header[kMemoHeaderSize];  // image of the 24 significant header bytes
  int32_t handle;
  uint32_t flags;              // kMemoHeaderChangedFlag
  uint32_t last_block;         // number of the block whose header was read last
  uint32_t last_block_word0;   // its marker or next-free pointer
  uint32_t last_block_length;  // its stored length
  uint32_t pending_count;      // entries of pending_free in use, oldest first
  uint32_t pending_free[kMemoPendingFrees];
  uint32_t format;  // MemoFormat
};

// True while a header write has something to write: a changed header image
// or moved memos still to be freed.
inline bool memo_header_pending(const MemoState* memo) {
  return memo->handle != 0 &&
         ((memo->flags & kMemoHeaderChangedFlag) != 0 || memo->pending_count != 0);
}

// Creates the memo file that belongs to `data_file_name` (block size from
// system variable 38) and leaves it closed. Statuses: 8703 block size below
// 24, 8535 name too long, 80 file exists, file-service statuses. A file that
// was created stays on disk when a later step fails.
[[nodiscard]] int32_t memo_create_file(const char* data_file_name);
// Opens the memo file of `data_file_name` with `open_mode` (as given to the
// open service), reads its 24 header bytes into `memo` and clears its flags
// and block cache. Statuses: 8535, 38 short header, open and read statuses;
// on failure nothing stays open and `memo` is unchanged.
[[nodiscard]] int32_t memo_open_file(MemoState* memo, const char* data_file_name,
                                     uint32_t open_mode);
// Writes the header if changed, closes the file and clears the state, all of
// it even when a step fails (the header write's failure is reported first).
// Does nothing when no memo file is open.
[[nodiscard]] int32_t memo_close_file(MemoState* memo);
// Frees the blocks of the moved memos that wait for it, then writes the
// header image and commits the file when it has changed, and clears the flag
// (left set on failure). Does nothing when no memo file is open. Statuses:
// write and commit statuses.
[[nodiscard]] int32_t memo_write_header(MemoState* memo);
// Re-reads the header image from the file: 8307 while it has changed, 38 when
// short (the image is then unchanged). Does nothing when no memo file is open.
[[nodiscard]] int32_t memo_reread_header(MemoState* memo);
// Builds the memo file's name from a data file's name: the name cut before
// its extension, a dot, and the extension of system variable 39, in lower
// case when the data file's extension is. 8535 when the data file's name has
// no NUL within the maximum path length or the result does not fit.
[[nodiscard]] int32_t memo_file_name(const char* data_file_name, char* out, uint32_t out_size);
// The same name with the extension exactly as system variable 39 holds it
// (x.dbf gets x.DBT): the memo file other tools leave beside a lower-case
// table, tried when the first name does not exist.
[[nodiscard]] int32_t memo_file_name_as_given(const char* data_file_name, char* out,
                                              uint32_t out_size);
// The name with another extension (three upper-case letters, "FPT"), in the
// data file's letter case with `follow_case`, else as given.
[[nodiscard]] int32_t memo_file_name_with(const char* data_file_name, const char* extension,
                                          bool follow_case, char* out, uint32_t out_size);
// Name of BACKUP_FILE_XB's memo copy for a backup named `target_name` (taken
// up to 250 characters): cut before its extension, then a dot, an underscore
// and the second and third characters of the memo extension, lowered when the
// target's extension is lower case (BACKUP.DBF gives BACKUP._BT, backup.dbf
// gives backup._bt). 8535 when the result does not fit.
[[nodiscard]] int32_t memo_copy_name(const char* target_name, char* out, uint32_t out_size);

}  // namespace tarvex
