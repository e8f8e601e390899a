// The file-service codes 90 to 101, each a direct use of one service on a
// plain platform handle (never registered), and CHECK_REMOTE_XB (86).
// Outputs are written only on success.
#include "gate/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr int32_t kServiceAlreadyExists = 110;
constexpr uint32_t kSeekCurrent = 1;

FilePack* file_pack(void* pack) { return static_cast<FilePack*>(pack); }

}  // namespace

// DELETE_FILE_XB (90): the delete service's status.
int32_t op_delete_file_xb(void* pack) { return os::delete_file(file_pack(pack)->name); }

// RENAME_FILE_XB (91): the rename service's status.
int32_t op_rename_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  return os::rename_file(p->name, p->new_name);
}

// CREATE_FILE_XB (92): a new, empty, closed file; 80 when it exists (also
// when a replacement create routine reports 110).
int32_t op_create_file_xb(void* pack) {
  int32_t status = os::create_file(file_pack(pack)->name);
  return status == kServiceAlreadyExists ? TX_FILE_EXISTS : status;
}

// OPEN_FILE_XB (93): handle at offset 12; the open service's status, 8305.
int32_t op_open_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  int32_t status = os::open_file(p->name, p->mode, &handle);
  if (status == 0) p->handle = handle;
  return status;
}

// SEEK_FILE_XB (94): new position at offset 24.
int32_t op_seek_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  uint32_t position = 0;
  int32_t status = os::seek(p->handle, p->method, p->offset, &position);
  if (status == 0) p->offset = position;
  return status;
}

// READ_FILE_XB (95): bytes read at offset 20 (a short count is no failure).
int32_t op_read_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  uint32_t got = 0;
  int32_t status = os::read(p->handle, p->buffer, p->count, &got);
  if (status == 0) p->count = got;
  return status;
}

// WRITE_FILE_XB (96): bytes written at offset 20; a count of 0 sets the end
// of the file at the current position. 39 as the write service rules.
int32_t op_write_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  uint32_t written = 0;
  int32_t status = os::write_counted(p->handle, p->buffer, p->count, &written);
  if (status == 0) p->count = written;
  return status;
}

// CLOSE_FILE_XB (97): 8305 below 3, else the close service's status.
int32_t op_close_file_xb(void* pack) { return os::close_file(file_pack(pack)->handle); }

// ACCESS_FILE_XB (98): opens the file with the mode and closes it again;
// offset 12 keeps the caller's value.
int32_t op_access_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  int32_t status = os::open_file(p->name, p->mode, &handle);
  if (status != 0) return status;
  return os::close_file(handle);
}

// EXPAND_FILE_XB (99): extends (or, with count 0, only reports) the file from
// the current position; new end at offset 24. 8316 when it would pass 32 bits.
int32_t op_expand_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  uint32_t here = 0;
  int32_t status = os::seek(p->handle, kSeekCurrent, 0, &here);
  if (status != 0) return status;
  if (p->count == 0) {
    p->offset = here;
    return 0;
  }
  uint64_t end = static_cast<uint64_t>(here) + p->count;
  if (end > UINT32_MAX) return TX_POSITION_RANGE;
  status = os::truncate_at(p->handle, static_cast<uint32_t>(end));
  if (status != 0) return status;
  p->offset = static_cast<uint32_t>(end);
  return 0;
}

// MAKE_DIR_XB (100): the make-directory service's status.
int32_t op_make_dir_xb(void* pack) { return os::make_dir(file_pack(pack)->name); }

// COMMIT_FILE_XB (101): the commit service's status.
int32_t op_commit_file_xb(void* pack) { return os::commit(file_pack(pack)->handle); }

// CHECK_REMOTE_XB (86): selector 0 asks the handle service about the handle
// at offset 12, any other selector the drive service about the drive number
// there. Result at offset 16: 1 remote, 0 local. Runs without the mutex.
int32_t op_check_remote_xb(void* pack) {
  auto* p = static_cast<RemotePack*>(pack);
  uint32_t remote = 0;
  int32_t status = p->selector == 0
                       ? os::handle_remote(p->handle_or_drive, &remote)
                       : os::drive_remote(static_cast<uint32_t>(p->handle_or_drive), &remote);
  if (status == 0) p->result = remote;
  return status;
}

}  // namespace tarvex
