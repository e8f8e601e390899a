// Text helpers of the key code: the decimal parse used for numeric key parts
// and for the numbers of SUBSTR().
#pragma once

#include <cstdint>

namespace tarvex {

struct DecimalParse {
  int32_t value;
  uint32_t stop;  // index of the first character not taken
};

// Skips spaces, takes one optional sign, then digits, looking at no more than
// `max_length` characters in all (0 means 15). Computed in 32 bits, wrapping
// as the stored format always has; no digits give 0.
inline DecimalParse decimal_parse(const char* text, uint32_t max_length) {
  if (max_length == 0) max_length = 15;
  uint32_t i = 0;
  while (i < max_length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < max_length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  while (i < max_length && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + uint32_t(text[i++] - '0');
  }
  return {int32_t(negative ? 0u - value : value), i};
}

}  // namespace tarvex
