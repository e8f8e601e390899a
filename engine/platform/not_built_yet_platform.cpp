// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_check_remote_xb(void*) { return 8300; }
int32_t op_delete_file_xb(void*) { return 8300; }
int32_t op_rename_file_xb(void*) { return 8300; }
int32_t op_create_file_xb(void*) { return 8300; }
int32_t op_open_file_xb(void*) { return 8300; }
int32_t op_seek_file_xb(void*) { return 8300; }
int32_t op_read_file_xb(void*) { return 8300; }
int32_t op_write_file_xb(void*) { return 8300; }
int32_t op_close_file_xb(void*) { return 8300; }
int32_t op_access_file_xb(void*) { return 8300; }
int32_t op_expand_file_xb(void*) { return 8300; }
int32_t op_make_dir_xb(void*) { return 8300; }
int32_t op_commit_file_xb(void*) { return 8300; }

}  // namespace tarvex
