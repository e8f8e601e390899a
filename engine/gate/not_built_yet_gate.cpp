// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_init_xb(void*) { return 8300; }
int32_t op_exit_xb(void*) { return 8300; }
int32_t op_query_memory_xb(void*) { return 8300; }
int32_t op_stat_handle_xb(void*) { return 8300; }
int32_t op_query_last_error_xb(void*) { return 8300; }
int32_t op_query_sysvars_xb(void*) { return 8300; }
int32_t op_set_sysvars_xb(void*) { return 8300; }
int32_t op_probe_engine_xb(void*) { return 8300; }
int32_t op_query_vectors_xb(void*) { return 8300; }
int32_t op_set_vectors_xb(void*) { return 8300; }

}  // namespace tarvex
