/*
 * Turns raw record bytes and typed values into text for display, CSV and JSON. A field's bytes are
 * cut from the record image by offset and width and trimmed of spaces and NULs. Memo numbers are
 * read from that text with overflow checks. value_text renders the typed values of the value
 * layer, and value_json reuses it for its strings while writing numbers, booleans and null
 * directly. Smaller helpers escape control bytes, show keys as quoted text or hexadecimal, count
 * terminal columns and name type letters.
 */
#include "record_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output.h"

namespace tarvex_cli {
namespace {

bool blank(char c) { return c == ' ' || c == '\0'; }

}  // namespace

std::string field_bytes(const Field& field, const std::string& record) {
  // A field that starts past the end of a short record gives an empty string. One that runs past
  // the end is cut short by substr.
  if (field.offset >= record.size()) return {};
  return record.substr(field.offset, field.width);
}

std::string field_value(const Field& field, const std::string& record) {
  std::string value = field_bytes(field, record);
  size_t end = value.size();
  while (end > 0 && blank(value[end - 1])) --end;
  size_t begin = 0;
  // Character fields keep their leading blanks as part of the text. For example, "  AB  " gives "
  // AB" in a C field and "AB" in an N field.
  if (field.type != 'C') {
    while (begin < end && blank(value[begin])) ++begin;
  }
  return value.substr(begin, end - begin);
}

bool memo_number(const std::string& value, uint32_t* number, bool* valid) {
  *number = 0;
  *valid = true;
  uint64_t n = 0;
  for (char c : value) {
    // Blanks are skipped wherever they stand, so " 1 2" reads as 12.
    if (blank(c)) continue;
    // Refusing to multiply once n exceeds UINT32_MAX / 10 keeps the arithmetic small. "4294967296"
    // still passes this test, because 429496729 equals UINT32_MAX / 10, and is caught by the check
    // after the loop.
    if (c < '0' || c > '9' || n > UINT32_MAX / 10) {
      *valid = false;
      return false;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) {
    *valid = false;
    return false;
  }
  *number = static_cast<uint32_t>(n);
  // A value that is all blanks or zeros gives number 0 with *valid true and returns false.
  return n != 0;
}

std::string escape_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Other control bytes and DEL become \xHH, so 0x1B shows as \x1B. Bytes from 0x80 pass
        // through unchanged.
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

namespace {

std::string hex_bytes(const std::string& bytes) {
  std::string hex = "0x";
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", c);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::string describe_key(const std::string& key) {
  bool printable = true;
  // An empty key counts as printable and shows as ''.
  for (unsigned char c : key) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) return "'" + key + "'";
  // For example, the key bytes 41 42 01 show as 0x414201.
  return hex_bytes(key);
}

namespace {

std::string shortest_double(double real) {
  char text[40];
  // Tries 15, 16 and 17 significant digits and keeps the first text that strtod reads back equal,
  // so 0.1 prints as "0.1". Seventeen digits always round-trip a finite IEEE double. A NaN never
  // compares equal, so it keeps the 17-digit attempt.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, real);
    if (std::strtod(text, nullptr) == real) break;
  }
  return text;
}

}  // namespace

std::string value_text(const tarvex_values::Value& value) {
  using tarvex_values::ValueKind;
  switch (value.kind) {
    case ValueKind::kNull:
      return {};
    case ValueKind::kText:
    case ValueKind::kDecimal:
      return value.text;
    case ValueKind::kInteger:
      return std::to_string(value.integer);
    case ValueKind::kDouble:
      return shortest_double(value.real);
    case ValueKind::kDate:
    case ValueKind::kDateTime:
      return tarvex_values::iso_text(value);
    case ValueKind::kLogical:
      return value.logical ? "true" : "false";
    case ValueKind::kBytes:
      return hex_bytes(value.text);
  }
  return {};
}

std::string value_json(const tarvex_values::Value& value) {
  using tarvex_values::ValueKind;
  switch (value.kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kInteger:
      return std::to_string(value.integer);
    case ValueKind::kDecimal:
      // A decimal whose digits a double keeps is written bare as a JSON number. Any other decimal
      // is written as a string, so no digit is lost.
      return tarvex_values::decimal_fits_double(value.text) ? value.text : json_text(value.text);
    case ValueKind::kDouble:
      // JSON has no infinity or NaN.
      return std::isfinite(value.real) ? shortest_double(value.real) : "null";
    case ValueKind::kLogical:
      return value.logical ? "true" : "false";
    case ValueKind::kText:
    case ValueKind::kDate:
    case ValueKind::kDateTime:
    case ValueKind::kBytes:
      // value_text supplies the ISO dates and the 0x hexadecimal, which are then quoted as JSON
      // text.
      return json_text(value_text(value));
  }
  return "null";
}

size_t display_width(const std::string& utf8) {
  size_t width = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, é as C3 A9
  // counts as one column.
  for (unsigned char c : utf8) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

const char* type_name(char type) {
  switch (type) {
    case 'C':
      return "character";
    case 'N':
      return "numeric";
    case 'F':
      return "float";
    case 'D':
      return "date";
    case 'L':
      return "logical";
    case 'M':
      return "memo";
    case 'I':
      return "integer";
    case 'B':
      return "binary";
    case 'G':
      return "general";
    case 'T':
      return "date-time";
    case 'Y':
      return "currency";
    case '+':
      return "autoincrement";
    case '0':
      return "null flags";
    case 'V':
      return "varchar";
    case 'Q':
      return "varbinary";
    case 'P':
      return "picture";
    default:
      return "other";
  }
}

}  // namespace tarvex_cli
