// Decimal numbers as text, kept exact: what N and F fields store and what
// a currency value is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex_values {

struct Decimal {
  bool negative = false;
  std::string whole;     // digits, no leading zeros ("" for zero)
  std::string fraction;  // digits as written
};

// "  -12.50", "+3", ".5", "7,25" (a comma as the point, as some writers
// store it). False for anything else, exponents included.
bool parse_decimal(std::string_view text, Decimal* decimal);
// "-12.50", "0.5", "3": the canonical text (no "-0").
std::string decimal_text(const Decimal& decimal);
// The value as an integer when it has no fraction digits but zeros and
// fits 64 bits.
bool decimal_integer(const Decimal& decimal, int64_t* value);

}  // namespace tarvex_values
