// The file-service codes 90 to 101, each a direct use of one service on a
// plain platform handle (never registered), and CHECK_REMOTE_XB (86).
// Outputs are written only on success. A handle the engine owns (a data,
// memo or index file, the reindex work file) is refused with 8308: moving,
// writing or closing it behind the engine's back would let the engine write
// into the wrong file.
#include "core/engine_state.h"
#include "ops/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr int32_t kServiceAlreadyExists = 110;
constexpr uint32_t kSeekStart = 0;
constexpr uint32_t kSeekCurrent = 1;

FilePack* file_pack(void* pack) { return static_cast<FilePack*>(pack); }

// The pack's handle, unless the engine owns it.
[[nodiscard]] int32_t plain_handle(const FilePack* p, int32_t* handle) {
  if (engine_owns_handle(p->handle)) return TX_WRONG_KIND;
  *handle = p->handle;
  return 0;
}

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
  int32_t handle = 0;
  if (int32_t status = plain_handle(p, &handle)) return status;
  uint32_t position = 0;
  int32_t status = os::seek(handle, p->method, p->offset, &position);
  if (status == 0) p->offset = position;
  return status;
}

// READ_FILE_XB (95): bytes read at offset 20 (a short count is no failure).
int32_t op_read_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  if (int32_t status = plain_handle(p, &handle)) return status;
  uint32_t got = 0;
  int32_t status = os::read(handle, p->buffer, p->count, &got);
  if (status == 0) p->count = got;
  return status;
}

// WRITE_FILE_XB (96): bytes written at offset 20; a count of 0 sets the end
// of the file at the current position. 39 as the write service rules.
int32_t op_write_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  if (int32_t status = plain_handle(p, &handle)) return status;
  uint32_t written = 0;
  int32_t status = os::write_counted(handle, p->buffer, p->count, &written);
  if (status == 0) p->count = written;
  return status;
}

// CLOSE_FILE_XB (97): 8305 below 3, else the close service's status.
int32_t op_close_file_xb(void* pack) {
  int32_t handle = 0;
  if (int32_t status = plain_handle(file_pack(pack), &handle)) return status;
  return os::close_file(handle);
}

// ACCESS_FILE_XB (98): opens the file with the mode and closes it again;
// offset 12 keeps the caller's value.
int32_t op_access_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  int32_t status = os::open_file(p->name, p->mode, &handle);
  if (status != 0) return status;
  return os::close_file(handle);
}

// EXPAND_FILE_XB (99): moves to the current position p plus the count and,
// when the file ends before there, extends it to end there; with count 0 it
// only reports p. Never shortens a file: a file that already reaches past
// p + count keeps its end. The new end of the file at offset 24. 8316 when
// p + count would pass 32 bits.
int32_t op_expand_file_xb(void* pack) {
  FilePack* p = file_pack(pack);
  int32_t handle = 0;
  if (int32_t status = plain_handle(p, &handle)) return status;
  uint32_t here = 0;
  int32_t status = os::seek(handle, kSeekCurrent, 0, &here);
  if (status != 0) return status;
  if (p->count == 0) {
    p->offset = here;
    return 0;
  }
  uint64_t target = static_cast<uint64_t>(here) + p->count;
  if (target > UINT32_MAX) return TX_POSITION_RANGE;
  uint32_t end = 0;
  status = os::file_size(handle, &end);
  if (status != 0) return status;
  if (target > end) {
    status = os::truncate_at(handle, static_cast<uint32_t>(target));
    end = static_cast<uint32_t>(target);
  } else {
    status = os::seek(handle, kSeekStart, static_cast<uint32_t>(target));
  }
  if (status != 0) return status;
  p->offset = end;
  return 0;
}

// MAKE_DIR_XB (100): the make-directory service's status.
int32_t op_make_dir_xb(void* pack) { return os::make_dir(file_pack(pack)->name); }

// COMMIT_FILE_XB (101): the commit service's status.
int32_t op_commit_file_xb(void* pack) {
  int32_t handle = 0;
  if (int32_t status = plain_handle(file_pack(pack), &handle)) return status;
  return os::commit(handle);
}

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
