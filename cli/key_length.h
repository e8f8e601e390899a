// How long the key of an expression over a table is, and how to make a key
// that is too long fit (the engine refuses it with 8523 and no more words).
#pragma once

#include <string>

#include "engine_files.h"

namespace tarvex_cli {

// Empty when the key of `expression` (fields, UPPER(...), SUBSTR(F,S,N),
// joined by +) fits an index key, or when the expression is not of that
// shape; otherwise how long the key is, by how much too long, and the
// expression with SUBSTR cuts that fits. An index that allows duplicates
// keeps 2 of the 64 bytes to tell equal keys apart.
std::string key_too_long(const DataTable& table, const std::string& expression, bool duplicates);

}  // namespace tarvex_cli
