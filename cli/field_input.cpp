/*
 * Turns a value given on the command line into the fixed-width bytes a field stores, or returns a
 * message saying why it cannot. An empty result means success, and *bytes then holds exactly
 * field.width bytes. An empty value blanks any field of a writable type; otherwise each type
 * parses its own form, and anything wider than the field is refused rather than cut.
 */
#include "field_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvex_cli {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Expects the 8 digits YYYYMMDD. 29 February passes the table and then needs a leap year: 2000
// passes, 1900 and 2023 do not.
bool valid_date(const std::string& digits) {
  const int year = std::atoi(digits.substr(0, 4).c_str());
  const int month = std::atoi(digits.substr(4, 2).c_str());
  const int day = std::atoi(digits.substr(6, 2).c_str());
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day < 29 || leap;
}

}  // namespace

std::string field_input(const Field& field, const std::string& value, std::string* bytes) {
  const std::string quoted = "'" + value + "'";
  const std::string named = " for field " + field.name;
  // Empty input blank-fills the field, but only for the types that are written below.
  if (value.empty()) {
    if (field.type != 'C' && field.type != 'N' && field.type != 'F' && field.type != 'D' &&
        field.type != 'L') {
      return "field " + field.name + " is of a type this tool does not write";
    }
    bytes->assign(field.width, ' ');
    return {};
  }
  switch (field.type) {
    case 'C':
      *bytes = value;
      break;
    case 'N':
    case 'F': {
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      // strtod must use up the whole text; infinities and NaN are refused.
      if (*end != '\0' || !std::isfinite(number)) return quoted + " is not a number" + named;
      char text[400];
      // Right-aligned to the width with the field's decimals: width 6, decimals 2 and "3.14159"
      // give "  3.14". A result longer than the width is caught below.
      std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(field.width),
                    static_cast<int>(field.decimals), number);
      *bytes = text;
      break;
    }
    case 'D': {
      std::string digits;
      // Hyphens are dropped and any other character empties digits, so "2024-03-05" becomes
      // "20240305", while "2024/03/05" fails.
      for (char c : value) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
          digits += c;
        } else if (c != '-') {
          digits.clear();
          break;
        }
      }
      if (digits.size() != 8 || !valid_date(digits)) {
        return quoted + " is not a date (YYYY-MM-DD)" + named;
      }
      *bytes = digits;
      break;
    }
    case 'L': {
      const std::string word = upper(value);
      if (word == "T" || word == "Y" || word == "TRUE") {
        *bytes = "T";
      } else if (word == "F" || word == "N" || word == "FALSE") {
        *bytes = "F";
      } else {
        return quoted + " is not a logical (TRUE or FALSE)" + named;
      }
      break;
    }
    default:
      return "field " + field.name + " is of a type this tool does not write";
  }
  // Text too wide is refused; shorter text is padded with spaces on the right to the full width.
  if (bytes->size() > field.width) {
    return quoted + " does not fit field " + field.name + " (" + std::to_string(field.width) +
           " bytes wide" +
           (field.decimals ? ", " + std::to_string(field.decimals) + " decimals" : "") + ")";
  }
  bytes->resize(field.width, ' ');
  return {};
}

}  // namespace tarvex_cli
