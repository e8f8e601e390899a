/*
 * Parses, prints and converts exact decimals held as digit strings. parse_decimal trims blanks and
 * splits a sign, whole digits and fraction digits, dropping leading zeros of the whole part.
 * decimal_text prints the canonical form. decimal_integer turns a decimal whose fraction digits
 * are all zeros into an int64.
 */
#include "decimal_text.h"

#include <algorithm>

namespace tarvex_values {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_decimal(std::string_view text, Decimal* decimal) {
  *decimal = Decimal{};
  // Only spaces are trimmed, at both ends. An empty or all-space text is refused here, which also
  // keeps text[i] below in range.
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  const size_t end = text.find_last_not_of(' ') + 1;
  text = text.substr(begin, end - begin);
  size_t i = 0;
  if (text[i] == '-' || text[i] == '+') decimal->negative = text[i++] == '-';
  std::string whole;
  while (i < text.size() && digit(text[i])) whole.push_back(text[i++]);
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    while (i < text.size() && digit(text[i])) decimal->fraction.push_back(text[i++]);
  }
  if (i != text.size() || (whole.empty() && decimal->fraction.empty())) return false;
  // For "000" find_first_not_of gives npos, which is clamped to the size so whole becomes empty;
  // "007" becomes "7".
  decimal->whole = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  const bool zero =
      decimal->whole.empty() && decimal->fraction.find_first_not_of('0') == std::string::npos;
  // Any zero loses its sign, so "-0.00" prints as "0.00".
  if (zero) decimal->negative = false;
  return true;
}

std::string decimal_text(const Decimal& decimal) {
  std::string text = decimal.negative ? "-" : "";
  text += decimal.whole.empty() ? "0" : decimal.whole;
  if (!decimal.fraction.empty()) text += "." + decimal.fraction;
  return text;
}

bool decimal_integer(const Decimal& decimal, int64_t* value) {
  if (decimal.fraction.find_first_not_of('0') != std::string::npos) return false;
  if (decimal.whole.size() > 19) return false;
  uint64_t magnitude = 0;
  // Nineteen digits cannot overflow uint64 (nineteen nines is below 2^64), so magnitude is exact
  // before the range tests.
  for (char c : decimal.whole) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  // At equal length, digit strings order as numbers. 9223372036854775808 is the magnitude of
  // INT64_MIN, the largest one allowed.
  if (decimal.whole.size() == 19 && decimal.whole > "9223372036854775808") return false;
  if (!decimal.negative && magnitude > kMaxPositive) return false;
  if (decimal.negative && magnitude > kMaxPositive + 1) return false;
  *value = decimal.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace tarvex_values
