// The operations layer's function codes, one operation per code, dispatched
// by the gate (gate/operations.h). The list operations (INSERT_XB, UPDATE_XB,
// REINDEX_XB, LOCK_XB, UNLOCK_XB, RELOCK_XB) store the status in the failing
// pack themselves and return its signed position; the others return 0 or a
// status.
#pragma once

#include <cstdint>

namespace tarvex {

// plain file codes and the remote test
int32_t op_check_remote_xb(void* pack);
int32_t op_delete_file_xb(void* pack);
int32_t op_rename_file_xb(void* pack);
int32_t op_create_file_xb(void* pack);
int32_t op_open_file_xb(void* pack);
int32_t op_seek_file_xb(void* pack);
int32_t op_read_file_xb(void* pack);
int32_t op_write_file_xb(void* pack);
int32_t op_close_file_xb(void* pack);
int32_t op_access_file_xb(void* pack);
int32_t op_expand_file_xb(void* pack);
int32_t op_make_dir_xb(void* pack);
int32_t op_commit_file_xb(void* pack);

// BACKUP_FILE_XB
int32_t op_backup_file_xb(void* pack);

// memos (they resolve a data handle)
int32_t op_get_memo_size_xb(void* pack);
int32_t op_get_memo_xb(void* pack);
int32_t op_add_memo_xb(void* pack);
int32_t op_update_memo_xb(void* pack);
int32_t op_delete_memo_xb(void* pack);
int32_t op_memo_file_xb(void* pack);

// the list operations INSERT_XB, UPDATE_XB, REINDEX_XB
int32_t op_insert_xb(void* pack);
int32_t op_update_xb(void* pack);
int32_t op_reindex_xb(void* pack);

// locks
int32_t op_lock_xb(void* pack);
int32_t op_unlock_xb(void* pack);
int32_t op_lock_index_xb(void* pack);
int32_t op_unlock_index_xb(void* pack);
int32_t op_lock_data_xb(void* pack);
int32_t op_unlock_data_xb(void* pack);
int32_t op_relock_xb(void* pack);
int32_t op_relock_index_xb(void* pack);
int32_t op_relock_data_xb(void* pack);

}  // namespace tarvex
