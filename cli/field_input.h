// A value typed on the command line in the form a field stores it: what
// set writes and what a key lookup builds its key from.
#pragma once

#include <string>

#include "engine_files.h"

namespace tarvex_cli {

// Character: the text padded with blanks; numeric (N, F): the number
// right-aligned with the field's decimals; date: YYYY-MM-DD or YYYYMMDD as
// YYYYMMDD; logical: T, F, Y, N, TRUE, FALSE (any case) as T or F; an empty
// value blanks any of these. Other types (memo and binary fields) are not
// typed in. Empty when it fits, else what is wrong, naming the field.
std::string field_input(const Field& field, const std::string& value, std::string* bytes);

}  // namespace tarvex_cli
