// The memo file as a whole: create, open, close, and the header image kept in
// the data file's control block (see dbt_format.h).
//
// While the memo file is open, the header image is the authority for the free
// chain. The memo operations change it in memory and set the changed flag; it
// reaches the file at the next header write.
#include "memo/memo_file.h"

#include <cstring>

#include "core/engine_state.h"
#include "core/registry.h"
#include "memo/dbt_format.h"
#include "memo/memo_blocks.h"
#include "memo/memo_name.h"
#include "platform/services.h"

namespace tarvex {
namespace {

// A new memo file is created and filled with read and write access, no sharing.
constexpr uint32_t kCreateMode = TX_MODE_READ_WRITE | TX_MODE_DENY_ALL;
constexpr int32_t kFileNotFound = 2;  // the platform's code for a missing file

void clear_state(MemoState* memo) {
  memo->format = kMemoOwnFormat;
  memo->handle = 0;
  memo->flags = 0;
  memo->last_block = 0;
  memo->last_block_word0 = 0;
  memo->last_block_length = 0;
  memo->pending_count = 0;
}

// Reads the 24 header bytes into the image; the image is untouched on failure.
int32_t read_header(int32_t handle, uint8_t* header) {
  uint8_t bytes[dbt::kHeaderSize];
  if (int32_t status = os::read_at(handle, 0, bytes, sizeof bytes)) return status;
  std::memcpy(header, bytes, sizeof bytes);
  return TX_OK;
}

}  // namespace

int32_t memo_create_file(const char* data_file_name) {
  const intptr_t block_size = sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE);
  if (block_size < static_cast<intptr_t>(dbt::kMinBlockSize) || block_size > INT64_C(0xFFFFFFFF)) {
    return TX_MEMO_BLOCK_SIZE;
  }
  char name[kMaxFileName];
  if (int32_t status = memo_file_name(data_file_name, name, sizeof name)) return status;

  // The header followed by zeros, min(block size, 512) bytes.
  uint8_t image[dbt::kPadUnit] = {};
  dbt::store_u32le(image + dbt::kHeaderNextFree, 1);
  memo_base_name(data_file_name, image + dbt::kHeaderBaseName);
  dbt::store_u32le(image + dbt::kHeaderBlockSize, static_cast<uint32_t>(block_size));
  const uint32_t size = block_size < static_cast<intptr_t>(dbt::kPadUnit)
                            ? static_cast<uint32_t>(block_size)
                            : dbt::kPadUnit;

  if (int32_t status = os::create_file(name)) return status;
  int32_t handle = 0;
  if (int32_t status = os::open_file(name, kCreateMode, &handle)) return status;
  const int32_t write_status = os::write_at(handle, 0, image, size);
  const int32_t close_status = os::close_file(handle);
  // The write's failure is the one that tells what went wrong with the file.
  return write_status != TX_OK ? write_status : close_status;
}

int32_t memo_open_file(MemoState* memo, const char* data_file_name, uint32_t open_mode) {
  char name[kMaxFileName];
  if (int32_t status = memo_file_name(data_file_name, name, sizeof name)) return status;
  int32_t handle = 0;
  int32_t opened = os::open_file(name, open_mode, &handle);
  if (opened == kFileNotFound) {
    char given[kMaxFileName];
    if (memo_file_name_as_given(data_file_name, given, sizeof given) == TX_OK &&
        std::strcmp(given, name) != 0 && os::open_file(given, open_mode, &handle) == TX_OK) {
      opened = TX_OK;
    }
  }
  if (opened != TX_OK) return opened;
  // The data file's lock guards the memo file, so a write acknowledged here
  // must be in the file by the time that lock is another process's.
  int32_t status = os::write_directly(handle);
  if (status == TX_OK) status = read_header(handle, memo->header);
  if (status != TX_OK) {
    // The first failure is the result; a failing close adds nothing to it.
    (void)os::close_file(handle);
    return status;
  }
  clear_state(memo);
  memo->handle = handle;
  return TX_OK;
}

int32_t memo_close_file(MemoState* memo) {
  if (memo->handle == 0) return TX_OK;
  // The file is closed and the state cleared whatever happens: the control
  // block holding it may be about to go. A failed header write wins over a
  // failed close, since it is the one that loses the free chain's changes.
  const int32_t write_status = memo_write_header(memo);
  const int32_t close_status = os::close_file(memo->handle);
  clear_state(memo);
  return write_status != TX_OK ? write_status : close_status;
}

int32_t memo_write_header(MemoState* memo) {
  if (!memo_header_pending(memo)) return TX_OK;
  if (int32_t status = memo_free_pending(memo)) return status;
  if (int32_t status = os::write_at(memo->handle, 0, memo->header, dbt::kHeaderSize)) {
    return status;
  }
  if (int32_t status = os::commit(memo->handle)) return status;
  memo->flags &= ~kMemoHeaderChangedFlag;
  return TX_OK;
}

int32_t memo_reread_header(MemoState* memo) {
  if (memo->handle == 0) return TX_OK;
  // A pending allocation in the image must never be overwritten.
  if (memo_header_pending(memo)) return TX_HEADER_CHANGED;
  return read_header(memo->handle, memo->header);
}

}  // namespace tarvex
