/*
 * Finds the index files that can serve a table. It lists the *.ix3 names in the table's folder, or
 * in "." for a bare name, and sorts them by path. It then keeps those that open read-only and for
 * which key_misfit reports nothing.
 */
#include "index_listing.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "key_fit.h"

namespace tarvex_cli {

std::vector<FittingIndex> indexes_beside(const std::string& data_file, const DataTable& table) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(data_file).parent_path();
  std::vector<std::string> candidates;
  std::error_code error;
  // With the error_code overload, a folder that cannot be read gives an empty walk instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::string name = entry.path().filename().string();
    // The name must be longer than ".ix3" itself, so a file named just ".ix3" is skipped.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".ix3") == 0) {
      candidates.push_back((folder / name).string());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<FittingIndex> fitting;
  for (const std::string& file : candidates) {
    IndexFile index;
    if (index.open(file, kReadMode, -1) != 0) continue;
    if (!key_misfit(index, table).empty()) continue;
    fitting.push_back({file, index.stat().expression});
  }
  return fitting;
}

}  // namespace tarvex_cli
