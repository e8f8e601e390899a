// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_lock_xb(void*) { return 8300; }
int32_t op_unlock_xb(void*) { return 8300; }
int32_t op_lock_index_xb(void*) { return 8300; }
int32_t op_unlock_index_xb(void*) { return 8300; }
int32_t op_lock_data_xb(void*) { return 8300; }
int32_t op_unlock_data_xb(void*) { return 8300; }
int32_t op_relock_xb(void*) { return 8300; }
int32_t op_relock_index_xb(void*) { return 8300; }
int32_t op_relock_data_xb(void*) { return 8300; }

}  // namespace tarvex
