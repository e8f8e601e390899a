// The index layer's function codes, one operation per code, dispatched by the
// gate (gate/operations.h): 0 or a status.
#pragma once

#include <cstdint>

namespace tarvex {

// index files and keys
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

}  // namespace tarvex
