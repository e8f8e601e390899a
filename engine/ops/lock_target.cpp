// Finding the index or data file that a LockPack names, with the header
// operations the whole-file lock uses for each kind: the index header flush
// and re-read (the re-read clears the cursor and the cached node), and the
// data header write and re-read (both carry the memo header along).
#include "data/data_file.h"
#include "index/index_file.h"
#include "ops/lock_manager.h"

namespace tarvex {
namespace {

// Both control blocks begin with their head, so the head's address is the
// block's address.
int32_t reread_index(ControlBlockHead* head) {
  return reread_index_header(reinterpret_cast<IndexControlBlock*>(head));
}
int32_t flush_index(ControlBlockHead* head) {
  return flush_index_header(reinterpret_cast<IndexControlBlock*>(head));
}
int32_t reread_data(ControlBlockHead* head) {
  return reread_data_header(reinterpret_cast<DataControlBlock*>(head));
}
int32_t flush_data(ControlBlockHead* head) {
  return write_data_header(reinterpret_cast<DataControlBlock*>(head));
}

}  // namespace

int32_t find_index_target(int32_t index_handle, LockTarget* target) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(index_handle, &icb)) return status;
  *target =
      LockTarget{&icb->head, &icb->lock_count, index_handle, nullptr, reread_index, flush_index};
  return 0;
}

int32_t find_data_target(int32_t data_handle, LockTarget* target) {
  DataControlBlock* dcb = nullptr;
  if (int32_t status = find_data_file(data_handle, &dcb)) return status;
  *target = LockTarget{&dcb->head, &dcb->lock_count, data_handle, dcb, reread_data, flush_data};
  return 0;
}

int32_t find_data_of_index_target(int32_t index_handle, LockTarget* target) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(index_handle, &icb)) return status;
  return find_data_target(data_handle(icb), target);
}

}  // namespace tarvex
