/*
 * Checks that an index belongs to a table in two steps. First, each word of the key expression
 * that is not a function name or a number must name a field of the table, compared in upper case.
 * Second, each key part stored in the index header must lie in one of those named fields and have
 * the same type letter. The header is read raw from the index file, apart from the engine's own
 * stat of the index. An empty result means the key fits or the header could not be read; anything
 * else is a message naming the table.
 */
#include "key_fit.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "index/ix3_format.h"

namespace tarvex_cli {
namespace {

namespace ix3 = tarvex::ix3;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The field names of a key expression: its words that are not followed by
// "(" (UPPER, SUBSTR) and do not start with a digit (SUBSTR's numbers).
std::vector<std::string> expression_names(const std::string& expression) {
  std::vector<std::string> names;
  for (size_t i = 0; i < expression.size();) {
    if (!name_char(expression[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < expression.size() && name_char(expression[end])) ++end;
    size_t after = end;
    while (after < expression.size() && expression[after] == ' ') ++after;
    // Spaces may come between a name and "(". In "UPPER(NAME) + SUBSTR(CODE, 1, 3)", UPPER and
    // SUBSTR are skipped as calls, 1 and 3 as numbers, and NAME and CODE are kept.
    const bool function = after < expression.size() && expression[after] == '(';
    if (!function && std::isdigit(static_cast<unsigned char>(expression[i])) == 0) {
      names.push_back(upper(expression.substr(i, end - i)));
    }
    i = end;
  }
  return names;
}

const Field* field_named(const DataTable& table, const std::string& name) {
  for (const Field& field : table.fields()) {
    if (upper(field.name) == name) return &field;
  }
  return nullptr;
}

}  // namespace

std::string key_misfit(const IndexFile& index, const DataTable& table) {
  // strnlen bounds the stored expression at 160 bytes, so it need not end with a NUL.
  const std::string expression(index.stat().expression, strnlen(index.stat().expression, 160));
  std::vector<const Field*> named;
  for (const std::string& name : expression_names(expression)) {
    const Field* field = field_named(table, name);
    if (field == nullptr) {
      return "the key expression " + expression + " names the field " + name + ", which " +
             table.file() + " does not have: the index belongs to another table";
    }
    named.push_back(field);
  }
  RawFile raw;
  std::string header;
  // The read must cover every one of the kMaxParts part slots, so a short file also returns empty
  // instead of reading past the string.
  if (raw.open(index.file()) != 0 ||
      raw.read(0, ix3::kOffKeyParts + ix3::kPartSize * ix3::kMaxParts, &header) != 0 ||
      header.size() < ix3::kOffKeyParts + ix3::kPartSize * ix3::kMaxParts) {
    return {};  // the engine's own checks speak for a header that cannot be read
  }
  const uint32_t sort = index.stat().key_flags & TX_KEY_SORT_MASK;
  const bool integer = ix3::is_integer_sort(sort);
  // Clamping the stored part count keeps `at` inside the header that was read, even when the count
  // is bad.
  const uint32_t parts = std::min<uint32_t>(load_u32(header, ix3::kOffPartCount), ix3::kMaxParts);
  for (uint32_t k = 0; k < parts; ++k) {
    const size_t at = ix3::kOffKeyParts + ix3::kPartSize * k;
    // Clearing kUpperBit leaves only the type letter, which is then compared with the field's
    // type.
    const char type = static_cast<char>(static_cast<unsigned char>(header[at + ix3::kPartType]) &
                                        ~ix3::kUpperBit);
    const uint32_t length = static_cast<unsigned char>(header[at + ix3::kPartLength]);
    // Part offsets count from the byte after the deletion flag.
    const uint32_t offset = load_u16(header, at + ix3::kPartOffset) + 1u;
    bool fits = false;
    for (const Field* field : named) {
      // Integer sorts need the part to start exactly at the field. Other sorts only need the part
      // to lie wholly inside it: a field at offset 10 of width 8 holds a part of 4 bytes at 12,
      // since 16 <= 18.
      const bool inside =
          integer ? field->offset == offset
                  : field->offset <= offset && offset + length <= field->offset + field->width;
      // One matching named field is enough for a part.
      fits = fits || (field->type == type && inside);
    }
    if (!fits) {
      return "key part " + std::to_string(k + 1) + " of the index (" + std::string(1, type) + ", " +
             std::to_string(length) + " bytes at record offset " + std::to_string(offset) +
             ") matches no field of " + table.file() + " that the key expression " + expression +
             " names: the index was made for a table with another layout";
    }
  }
  return {};
}

}  // namespace tarvex_cli
