// The typed schema of import: NAME=TYPE pairs from --types and from the
// lines of a --schema file, a TYPE being a field type letter and its width,
// such as C20, N12.2, F10.3, D or L.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "commands.h"

namespace tarvex_cli {

struct ColumnType {
  char type = 'C';
  uint32_t width = 0;
  uint32_t decimals = 0;
};

// Reads "C20", "N12.2", "N8", "F10.3", "D" (8 wide), "L" (1 wide); empty
// when it is one, else what is wrong.
std::string parse_column_type(const std::string& text, ColumnType* type);

// The types named by --types NAME=TYPE,... and by --schema FILE (one
// "NAME TYPE" or "NAME=TYPE" a line; blank lines and lines starting with #
// are skipped), keyed by the name in upper case. kExitOk, or kExitFailed
// with a message naming the option (and the file's line).
int read_column_types(const CommandLine& line, std::map<std::string, ColumnType>* types);

}  // namespace tarvex_cli
