// BACKUP_FILE_XB: a byte copy of an open data or index file, as it stands on
// disk once its changed header has been written, and, for a data file with
// an open memo file, of the memo file too (named like BACKUP._BT).
#include <cstdint>

#include "data/data_internal.h"
#include "ops/operations.h"
#include "ops/index_backup_hook.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kCopyPiece = 8192;
constexpr uint32_t kMaxCopyName = kMaxFileName + 8;

// Creates `target` (80 when it exists) and copies the file behind `source`
// into it from offset 0, a piece at a time: a full piece is written and the
// next one read; a short one is written and ends the copy; an empty one ends
// it.
[[nodiscard]] int32_t copy_file(int32_t source, const char* target, uint8_t* buffer) {
  int32_t status = os::create_file(target);
  if (status != 0) return status;
  int32_t handle = 0;
  status = os::open_file(target, data::kBackupOpenMode, &handle);
  if (status != 0) return status;
  status = os::seek(source, 0, 0);
  while (status == 0) {
    uint32_t got = 0;
    status = os::read(source, buffer, kCopyPiece, &got);
    if (status != 0 || got == 0) break;
    status = os::write(handle, buffer, got);
    if (got < kCopyPiece) break;
  }
  // The copy's failure wins over the close's.
  int32_t close_status = os::close_file(handle);
  return status != 0 ? status : close_status;
}

}  // namespace

int32_t op_backup_file_xb(void* pack) {
  auto* p = static_cast<CopyPack*>(pack);
  // A negated handle leaves the memo file out. The negation is done unsigned
  // so that the most negative number stays an unknown handle.
  bool with_memo = p->handle >= 0;
  int32_t handle =
      with_memo ? p->handle : static_cast<int32_t>(0u - static_cast<uint32_t>(p->handle));
  ControlBlockHead* head = registry_find(handle);
  if (head == nullptr) return TX_BAD_HANDLE;
  if (p->file_name == nullptr) return data::kBadAddress;

  int32_t status = 0;
  DataControlBlock* dcb = is_data(head) ? reinterpret_cast<DataControlBlock*>(head) : nullptr;
  if ((head->state_flags & kStateHeaderChanged) != 0) {
    if ((head->state_flags & kStateLockShared) != 0) return TX_SHARED_HEADER_WRITE;
    status = dcb != nullptr ? write_data_header(dcb) : index_write_header_for_backup(head);
    if (status != 0) return status;
  }
  with_memo = with_memo && dcb != nullptr && dcb->memo.handle != 0;

  uint8_t* buffer = nullptr;
  status = os::allocate(kCopyPiece, reinterpret_cast<void**>(&buffer));
  if (status != 0) return status;
  status = copy_file(handle, p->file_name, buffer);
  if (status == 0 && with_memo) {
    char memo_target[kMaxCopyName];
    status = memo_write_header(&dcb->memo);
    if (status == 0) status = memo_copy_name(p->file_name, memo_target, sizeof(memo_target));
    if (status == 0) status = copy_file(dcb->memo.handle, memo_target, buffer);
  }
  (void)os::release(buffer);  // the copy's status is what counts
  return status;
}

}  // namespace tarvex
