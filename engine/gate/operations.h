// The operations behind the CallGate's dispatch table, one per function code.
//
// An operation receives the caller's pack and returns 0 or a status. For every
// code but the list operations the gate stores a nonzero result in the pack's
// status field. The list operations (INSERT_XB, UPDATE_XB, REINDEX_XB, LOCK_XB,
// UNLOCK_XB, RELOCK_XB) store the status in the failing pack themselves and
// return the signed pack position.
#pragma once

#include <cstdint>

namespace tarvex {

using Operation = int32_t (*)(void* pack);

// gate (start-up, system variables, vectors, registry)
int32_t op_init_xb(void* pack);
int32_t op_exit_xb(void* pack);
int32_t op_query_memory_xb(void* pack);
int32_t op_stat_handle_xb(void* pack);
int32_t op_query_last_error_xb(void* pack);
int32_t op_query_sysvars_xb(void* pack);
int32_t op_set_sysvars_xb(void* pack);
int32_t op_probe_engine_xb(void* pack);
int32_t op_query_vectors_xb(void* pack);
int32_t op_set_vectors_xb(void* pack);

// platform (file services, remote test)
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

// data (data files and records)
int32_t op_backup_file_xb(void* pack);
int32_t op_create_data_xb(void* pack);
int32_t op_open_data_xb(void* pack);
int32_t op_close_data_xb(void* pack);
int32_t op_stat_data_xb(void* pack);
int32_t op_read_data_header_xb(void* pack);
int32_t op_flush_data_header_xb(void* pack);
int32_t op_copy_data_header_xb(void* pack);
int32_t op_zap_data_xb(void* pack);
int32_t op_get_descriptor_xb(void* pack);
int32_t op_get_record_xb(void* pack);
int32_t op_add_record_xb(void* pack);
int32_t op_update_record_xb(void* pack);
int32_t op_delete_record_xb(void* pack);
int32_t op_undelete_record_xb(void* pack);
int32_t op_remove_last_record_xb(void* pack);
int32_t op_pack_records_xb(void* pack);

// memo (memo files)
int32_t op_get_memo_size_xb(void* pack);
int32_t op_get_memo_xb(void* pack);
int32_t op_add_memo_xb(void* pack);
int32_t op_update_memo_xb(void* pack);
int32_t op_delete_memo_xb(void* pack);
int32_t op_memo_file_xb(void* pack);

// index (index files, keys, B-tree)
int32_t op_create_index_xb(void* pack);
int32_t op_open_index_xb(void* pack);
int32_t op_close_index_xb(void* pack);
int32_t op_stat_index_xb(void* pack);
int32_t op_read_index_header_xb(void* pack);
int32_t op_flush_index_header_xb(void* pack);
int32_t op_copy_index_header_xb(void* pack);
int32_t op_zap_index_xb(void* pack);
int32_t op_build_key_xb(void* pack);

// index B-tree (search, navigation, store, delete)
int32_t op_first_key_xb(void* pack);
int32_t op_equal_key_xb(void* pack);
int32_t op_next_key_xb(void* pack);
int32_t op_prev_key_xb(void* pack);
int32_t op_last_key_xb(void* pack);
int32_t op_store_key_xb(void* pack);
int32_t op_delete_key_xb(void* pack);
int32_t op_current_key_xb(void* pack);
int32_t op_find_record_key_xb(void* pack);
int32_t op_get_first_xb(void* pack);
int32_t op_get_equal_xb(void* pack);
int32_t op_get_next_xb(void* pack);
int32_t op_get_prev_xb(void* pack);
int32_t op_get_last_xb(void* pack);

// composite (INSERT_XB, UPDATE_XB, REINDEX_XB)
int32_t op_insert_xb(void* pack);
int32_t op_update_xb(void* pack);
int32_t op_reindex_xb(void* pack);

// lock (lock manager)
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
