// The operations behind the CallGate's dispatch table, one per function code:
// the gate's own, and through the headers below those of each layer.
//
// An operation receives the caller's pack and returns 0 or a status. For every
// code but the list operations the gate stores a nonzero result in the pack's
// status field. The list operations (INSERT_XB, UPDATE_XB, REINDEX_XB, LOCK_XB,
// UNLOCK_XB, RELOCK_XB) store the status in the failing pack themselves and
// return the signed pack position.
#pragma once

#include <cstdint>

#include "data/data_operations.h"
#include "index/index_operations.h"
#include "ops/operations.h"

namespace tarvex {

using Operation = int32_t (*)(void* pack);

// gate (start-up, system variables, vectors, the handle test)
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

}  // namespace tarvex
