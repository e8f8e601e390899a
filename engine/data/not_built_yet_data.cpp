// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_backup_file_xb(void*) { return 8300; }
int32_t op_create_data_xb(void*) { return 8300; }
int32_t op_open_data_xb(void*) { return 8300; }
int32_t op_close_data_xb(void*) { return 8300; }
int32_t op_stat_data_xb(void*) { return 8300; }
int32_t op_read_data_header_xb(void*) { return 8300; }
int32_t op_flush_data_header_xb(void*) { return 8300; }
int32_t op_copy_data_header_xb(void*) { return 8300; }
int32_t op_zap_data_xb(void*) { return 8300; }
int32_t op_get_descriptor_xb(void*) { return 8300; }
int32_t op_get_record_xb(void*) { return 8300; }
int32_t op_add_record_xb(void*) { return 8300; }
int32_t op_update_record_xb(void*) { return 8300; }
int32_t op_delete_record_xb(void*) { return 8300; }
int32_t op_undelete_record_xb(void*) { return 8300; }
int32_t op_remove_last_record_xb(void*) { return 8300; }
int32_t op_pack_records_xb(void*) { return 8300; }

}  // namespace tarvex
