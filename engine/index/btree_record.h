// Keys and the records they name: reading the record behind a key for the
// GET codes. (find_record_key, the other direction, is in btree.h.)
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

// Reads record `record` of the index's bound data file into `buffer` as
// GET_RECORD_XB does: 8306 for an index without a data file, 8310 for a null
// buffer, and the record read's other statuses. Changes nothing in the index.
[[nodiscard]] int32_t read_bound_record(IndexControlBlock* icb, uint32_t record, void* buffer);

}  // namespace tarvex
