// The text helpers of national language support: upper-case-and-pad for
// field names, key expressions and UPPER() parts; decimal parse for country
// codes, numeric key parts and SUBSTR arguments; byte compare for the
// key-expression compiler.
#include <cstdint>

#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex::nls {
namespace {
constexpr uint32_t kDefaultParseLength = 15;
}  // namespace

uint32_t pad_after_text(char* field, uint32_t width) {
  uint32_t length = 0;
  while (length < width && field[length] != 0) ++length;
  for (uint32_t i = length; i < width; ++i) field[i] = 0;
  return length;
}

int32_t upper_case_and_pad(char* field, uint32_t width, uint32_t* length) {
  int32_t status = os::upper_case(field, width);
  if (status != 0) return status;
  *length = pad_after_text(field, width);
  return 0;
}

int32_t decimal_parse(const char* text, uint32_t max_length, const char** stop) {
  if (max_length == 0) max_length = kDefaultParseLength;
  uint32_t looked = 0;
  const char* p = text;
  while (looked < max_length && *p == ' ') {
    ++p;
    ++looked;
  }
  bool negative = false;
  if (looked < max_length && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
    ++looked;
  }
  uint32_t value = 0;  // unsigned, so that the 32-bit arithmetic wraps
  while (looked < max_length && *p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
    ++looked;
  }
  if (negative) value = 0u - value;
  if (stop != nullptr) *stop = p;
  return static_cast<int32_t>(value);
}

bool byte_compare(const void* first, const void* second, uint32_t count, uint32_t mode,
                  int32_t* difference) {
  *difference = 0;
  if (count == 0) return false;
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  for (uint32_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      *difference = static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
      return true;
    }
    if (mode != 0 && a[i] == 0) return true;
  }
  return true;
}

}  // namespace tarvex::nls
