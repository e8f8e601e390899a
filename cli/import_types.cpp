/*
 * Turns the user's column type declarations for import into a map from upper-cased column name to
 * ColumnType. read_column_types reads the comma-separated pairs of --types first, then one pair
 * for each line of the --schema file that is not blank and does not start with #. Each pair goes
 * to add_pair, which splits the name from the type and hands the type text to parse_column_type.
 * That function reads a letter, an optional width and optional decimals, then checks them against
 * the limits for that letter. The first bad pair stops the reading with a message, and the pairs
 * added before it stay in the map.
 */
#include "import_types.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "report.h"

namespace tarvex_cli {
namespace {

// This is the upper width bound for C; the message in the 'C' case spells out the same 254, so the
// two must change together.
constexpr uint32_t kMaxCharacterWidth = 254;
// This is the upper width bound for N and F; the message in that case also spells out 20.
constexpr uint32_t kMaxNumberWidth = 20;

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  // The substring runs from the first to the last kept character inclusive; for "  ab " begin is 2
  // and the last kept index is 3, so substr(2, 2) gives "ab".
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// "NAME=TYPE" or "NAME TYPE" into the map; empty, else what is wrong.
std::string add_pair(const std::string& pair, std::map<std::string, ColumnType>* types) {
  // The first '=', blank or tab ends the name, so "AMOUNT=N12.2" and "AMOUNT  N12.2" both trim to
  // AMOUNT and N12.2.
  const size_t split = pair.find_first_of("= \t");
  if (split == std::string::npos) return "'" + pair + "' is not NAME=TYPE";
  const std::string name = trimmed(pair.substr(0, split));
  const std::string type_text = trimmed(pair.substr(split + 1));
  if (name.empty()) return "'" + pair + "' names no column";
  ColumnType type;
  const std::string wrong = parse_column_type(type_text, &type);
  if (!wrong.empty()) return name + ": " + wrong;
  // Names are compared upper-cased, so amount and AMOUNT are the same column. A repeat is refused
  // rather than overwritten, and this holds across --types and --schema because both fill the same
  // map.
  if (!types->emplace(upper(name), type).second) return name + " is named twice";
  return {};
}

}  // namespace

// The first character is the type letter in any case, and the rest is width[.decimals]. On failure
// *type may already hold the letter, or the letter, width and decimals, that were read.
std::string parse_column_type(const std::string& text, ColumnType* type) {
  const std::string usage =
      "'" + text + "' is not a type: C, N, F, D or L with a width, such as C20, N12.2, D or L";
  if (text.empty()) return usage;
  type->type = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  const std::string size = text.substr(1);
  char* end = nullptr;
  // An empty size, as in "D" or "L", gives width 0, which only the D and L cases accept.
  const unsigned long width = size.empty() ? 0 : std::strtoul(size.c_str(), &end, 10);
  unsigned long decimals = 0;
  if (!size.empty()) {
    // No digits were read, so text such as "CX" fails here.
    if (end == size.c_str()) return usage;
    if (*end == '.') {
      const char* digits = end + 1;
      // For N12.2 the width read stops end at '.', and the decimals 2 are read from just after it.
      decimals = std::strtoul(digits, &end, 10);
      if (end == digits) return usage;
    }
    // Anything left after the digits fails, as in "C20x" or "N12.2.1".
    if (*end != '\0') return usage;
  }
  type->width = static_cast<uint32_t>(width);
  type->decimals = static_cast<uint32_t>(decimals);
  switch (type->type) {
    case 'C':
      if (width < 1 || width > kMaxCharacterWidth || decimals != 0) {
        return "'" + text + "': a character field is 1 to 254 wide, without decimals";
      }
      return {};
    case 'N':
    case 'F':
      // The decimals need one digit and the point beside them. N12.2 passes (2+2 <= 12), N4.2
      // passes, and N3.2 fails (4 > 3). With no decimals, width 1 is enough.
      if (width < 1 || width > kMaxNumberWidth || (decimals > 0 && decimals + 2 > width)) {
        return "'" + text +
               "': a number is 1 to 20 wide, and its decimals leave room for a digit and the point";
      }
      return {};
    case 'D':
    case 'L': {
      // D is 8 wide and L is 1 wide. When no width is given they take that width, and the only
      // width accepted is that one: D8 passes and D6 fails.
      const uint32_t fixed = type->type == 'D' ? 8 : 1;
      if ((width != 0 && width != fixed) || decimals != 0) {
        return "'" + text + "': a " + (type->type == 'D' ? "date" : "logical") + " field is " +
               std::to_string(fixed) + " wide";
      }
      // This replaces the width 0 left by a bare "D" or "L".
      type->width = fixed;
      return {};
    }
    default:
      return usage;
  }
}

int read_column_types(const CommandLine& line, std::map<std::string, ColumnType>* types) {
  const std::string list = line.value("--types");
  // The condition start <= size lets a trailing comma yield one last empty piece, which add_pair
  // rejects. "A=C5,B=N3" gives "A=C5", then start 5 and "B=N3", then start 10 ends the loop.
  for (size_t start = 0; !list.empty() && start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string wrong = add_pair(trimmed(list.substr(start, comma - start)), types);
    // Pairs read before the bad one stay in *types.
    if (!wrong.empty()) return fail("", "--types: " + wrong);
    start = comma + 1;
  }
  const std::string schema = line.value("--schema");
  if (schema.empty()) return kExitOk;
  std::ifstream in(schema);
  // errno from the failed open is passed on, so fail can report the system's reason.
  if (!in) return fail(schema, "cannot open the schema file", errno);
  std::string text;
  // Numbering counts every line, blank and # lines included, so the number in a message matches
  // the file.
  for (size_t number = 1; std::getline(in, text); ++number) {
    text = trimmed(text);
    if (text.empty() || text[0] == '#') continue;
    const std::string wrong = add_pair(text, types);
    if (!wrong.empty()) {
      return fail(schema, "line " + std::to_string(number) + ": " + wrong +
                              " (each line is NAME TYPE, such as AMOUNT N12.2)");
    }
  }
  return kExitOk;
}

}  // namespace tarvex_cli
