// The index files beside a table whose key fits it: what info lists.
#pragma once

#include <string>
#include <vector>

#include "engine_files.h"

namespace tarvex_cli {

struct FittingIndex {
  std::string file;  // as found beside the table (its folder prefixed)
  std::string expression;
};

// Every *.ix3 file (the extension in any case) in the table's folder that
// opens as an index and whose key expression and key parts fit the table,
// by name. Files that do not open or do not fit are left out.
std::vector<FittingIndex> indexes_beside(const std::string& data_file, const DataTable& table);

}  // namespace tarvex_cli
