// The memo function codes behind the CallGate: GET_MEMO_SIZE_XB,
// GET_MEMO_XB, ADD_MEMO_XB, UPDATE_MEMO_XB, DELETE_MEMO_XB and MEMO_FILE_XB.
// Each finds the data file (8306, 8308); codes 50 to 54 then need its memo
// file open (8702) and hand over to the entries of memo_access.h. The gate
// stores a failure status in the pack.
#include "core/engine_state.h"
#include "data/data_file.h"
#include "memo/foreign_memo.h"
#include "memo/memo_access.h"
#include "memo/memo_file.h"
#include "ops/operations.h"
#include "tarvex/tarvex.h"

namespace tarvex {
namespace {

// Version-byte bits that give a data file a memo file.
constexpr uint8_t kMemoVersionBits = 0x88;

// The data file's open mode as the open service takes it: bits 16 to 22
// folded into the hint bits, the rest masked, as when the data file opened.
uint32_t open_service_mode(uint32_t mode) { return (mode | ((mode & 0xFFFF0000u) >> 8)) & 0x77F7u; }

// The data file of the pack's handle, with its memo file open.
int32_t find_memo(int32_t handle, MemoState** memo) {
  DataControlBlock* dcb = nullptr;
  if (int32_t status = find_data_file(handle, &dcb)) return status;
  if (dcb->memo.handle == 0) return TX_NO_MEMO_FILE;
  *memo = &dcb->memo;
  return TX_OK;
}

// As find_memo, for a call that changes the memo file: the data file gets
// its "not closed cleanly" mark first, so that a recovery rebuilds the free
// chain should the memo header not be written before this process dies.
int32_t find_memo_to_change(int32_t handle, MemoState** memo) {
  DataControlBlock* dcb = nullptr;
  if (int32_t status = find_data_file(handle, &dcb)) return status;
  if (dcb->memo.handle == 0) return TX_NO_MEMO_FILE;
  // Other writers' formats are read, never written: the file stays as it is.
  if (dcb->memo.format != kMemoOwnFormat) return TX_MEMO_FOREIGN_FORMAT;
  if (int32_t status = mark_unclean(dcb, dbf::kUncleanWriting)) return status;
  *memo = &dcb->memo;
  return TX_OK;
}

// Sub-function 1: creates the memo file and records in the data header image
// that the file now has one; the next data header write stores it.
int32_t create_for(DataControlBlock* dcb) {
  if (int32_t status = memo_create_file(dcb->head.file_name)) return status;
  dcb->image[0] |= kMemoVersionBits;
  dcb->head.state_flags |= kStateHeaderChanged;
  return TX_OK;
}

}  // namespace

int32_t op_get_memo_size_xb(void* pack) {
  auto* p = static_cast<MemoPack*>(pack);
  MemoState* memo = nullptr;
  if (int32_t status = find_memo(p->handle, &memo)) return status;
  if (memo->format != kMemoOwnFormat) return foreign_memo_get_size(memo, p->memo, &p->count);
  return memo_get_size(memo, p->memo, &p->count);
}

int32_t op_get_memo_xb(void* pack) {
  auto* p = static_cast<MemoPack*>(pack);
  MemoState* memo = nullptr;
  if (int32_t status = find_memo(p->handle, &memo)) return status;
  uint32_t count = p->count;
  const int32_t status = memo->format != kMemoOwnFormat
                             ? foreign_memo_get(memo, p->memo, p->offset, p->buffer, &count)
                             : memo_get(memo, p->memo, p->offset, p->buffer, &count);
  // 8706 and 8705 report 0 bytes delivered.
  if (status == TX_OK || status == TX_MEMO_NUMBER_ZERO || status == TX_MEMO_OFFSET) {
    p->count = count;
  }
  return status;
}

int32_t op_add_memo_xb(void* pack) {
  auto* p = static_cast<MemoPack*>(pack);
  MemoState* memo = nullptr;
  if (int32_t status = find_memo_to_change(p->handle, &memo)) return status;
  uint32_t number = 0;
  if (int32_t status = memo_add(memo, p->buffer, p->count, &number)) return status;
  p->memo = number;
  return TX_OK;
}

int32_t op_update_memo_xb(void* pack) {
  auto* p = static_cast<MemoPack*>(pack);
  MemoState* memo = nullptr;
  if (int32_t status = find_memo_to_change(p->handle, &memo)) return status;
  uint32_t number = p->memo;
  if (int32_t status = memo_update(memo, &number, p->offset, p->buffer, p->count)) return status;
  p->memo = number;
  return TX_OK;
}

int32_t op_delete_memo_xb(void* pack) {
  auto* p = static_cast<MemoPack*>(pack);
  MemoState* memo = nullptr;
  if (int32_t status = find_memo_to_change(p->handle, &memo)) return status;
  return memo_delete(memo, p->memo);
}

int32_t op_memo_file_xb(void* pack) {
  auto* p = static_cast<MemoFilePack*>(pack);
  DataControlBlock* dcb = nullptr;
  if (int32_t status = find_data_file(p->handle, &dcb)) return status;
  MemoState* memo = &dcb->memo;
  switch (p->subfunction) {
    case TX_MEMO_FILE_CREATE:
      return create_for(dcb);
    case TX_MEMO_FILE_OPEN:
      // Already open: it stays open as it is, so its handle is never lost.
      if (memo->handle != 0) return TX_OK;
      return memo_open_for_version(memo, dcb->head.file_name,
                                   open_service_mode(dcb->head.open_mode), dcb->image[0]);
    case TX_MEMO_FILE_CLOSE:
      if (memo->handle == 0) return TX_NO_MEMO_FILE;
      if (operation_depth() > 1) return TX_OPERATION_RUNNING;  // from a callback: still in use
      return memo_close_file(memo);
    case TX_MEMO_FILE_REREAD_HEADER:
      if (memo->handle == 0) return TX_NO_MEMO_FILE;
      return memo_reread_header(memo);
    case TX_MEMO_FILE_WRITE_HEADER:
      if (memo->handle == 0) return TX_NO_MEMO_FILE;
      return memo_write_header(memo);
    default:
      return TX_BAD_FUNCTION;
  }
}

}  // namespace tarvex
