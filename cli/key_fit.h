// Does an index belong to a table? Its key expression must name fields the
// table has, and its stored key parts must lie in those fields (same type,
// inside the field), or the index was made for another table.
#pragma once

#include <string>

#include "engine_files.h"

namespace tarvex_cli {

// Empty when the index's key fits the table; otherwise what does not fit, in
// plain words naming the table.
std::string key_misfit(const IndexFile& index, const DataTable& table);

}  // namespace tarvex_cli
