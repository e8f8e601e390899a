// Field lookup for the key-expression compiler: a field of the data file by
// its name, as GET_DESCRIPTOR_XB looks a name up (the first 10 bytes compared
// with each stored name, the first match wins).
#pragma once

#include <cstdint>

namespace tarvex {

struct DataControlBlock;

struct KeyField {
  uint8_t type;     // type letter
  uint32_t width;   // length byte, or the long length when that byte is 0
  uint32_t offset;  // counted from the byte after the delete flag
};

// `name` holds 10 bytes, NUL-padded. False when no field has that name.
bool find_key_field(const DataControlBlock* dcb, const char* name, KeyField* field);

}  // namespace tarvex
