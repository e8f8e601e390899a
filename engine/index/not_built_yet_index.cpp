// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_create_index_xb(void*) { return 8300; }
int32_t op_open_index_xb(void*) { return 8300; }
int32_t op_close_index_xb(void*) { return 8300; }
int32_t op_stat_index_xb(void*) { return 8300; }
int32_t op_read_index_header_xb(void*) { return 8300; }
int32_t op_flush_index_header_xb(void*) { return 8300; }
int32_t op_copy_index_header_xb(void*) { return 8300; }
int32_t op_zap_index_xb(void*) { return 8300; }
int32_t op_build_key_xb(void*) { return 8300; }

}  // namespace tarvex
