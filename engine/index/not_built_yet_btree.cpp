// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_first_key_xb(void*) { return 8300; }
int32_t op_equal_key_xb(void*) { return 8300; }
int32_t op_next_key_xb(void*) { return 8300; }
int32_t op_prev_key_xb(void*) { return 8300; }
int32_t op_last_key_xb(void*) { return 8300; }
int32_t op_store_key_xb(void*) { return 8300; }
int32_t op_delete_key_xb(void*) { return 8300; }
int32_t op_current_key_xb(void*) { return 8300; }
int32_t op_find_record_key_xb(void*) { return 8300; }
int32_t op_get_first_xb(void*) { return 8300; }
int32_t op_get_equal_xb(void*) { return 8300; }
int32_t op_get_next_xb(void*) { return 8300; }
int32_t op_get_prev_xb(void*) { return 8300; }
int32_t op_get_last_xb(void*) { return 8300; }

}  // namespace tarvex
