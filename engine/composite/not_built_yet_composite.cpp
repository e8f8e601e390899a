// Codes of this area that are not built yet answer 8300 (bad function).
// Delete this file, code by code, as the operations are built.
#include "gate/operations.h"

namespace tarvex {

int32_t op_insert_xb(void*) { return 8300; }
int32_t op_update_xb(void*) { return 8300; }

}  // namespace tarvex
