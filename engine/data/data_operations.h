// The data layer's function codes, one operation per code, dispatched by the
// gate (gate/operations.h): 0 or a status.
#pragma once

#include <cstdint>

namespace tarvex {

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

}  // namespace tarvex
