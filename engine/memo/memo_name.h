// Internal to the memo files: the base name recorded in a new memo header.
#pragma once

#include <cstdint>

#include "memo/dbt_format.h"

namespace tarvex {

// Up to 8 characters of the name's last component, up to its first dot,
// zero-padded. Reads the NUL-terminated name; changes only `out`.
void memo_base_name(const char* data_file_name, uint8_t out[dbt::kBaseNameSize]);

}  // namespace tarvex
