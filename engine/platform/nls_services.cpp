// The national-language services (vectors 21, 20 and 29): each calls the
// host's replacement when one is installed, else the built-in routine.
#include <cstdint>

#include "core/engine_state.h"
#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex::os {

// Whatever a replacement returns is passed back unchanged; the built-in only fills values still at
// 0, and always returns 0.
int32_t country_info(uint32_t* code_page, uint32_t* country_code, uint32_t charset_flag) {
  auto replacement = reinterpret_cast<TxCountryInfoFn>(vector_item(TX_VEC_COUNTRY_INFO));
  if (replacement != nullptr) return replacement(code_page, country_code, charset_flag);
  return builtin::country_info(code_page, country_code, charset_flag);
}

int32_t collate_table(uint32_t code_page, uint32_t country_code, uint8_t* table,
                      uint32_t charset_flag) {
  auto replacement = reinterpret_cast<TxCollateTableFn>(vector_item(TX_VEC_COLLATE_TABLE));
  // A replacement receives the country code, which the built-in ignores.
  if (replacement != nullptr) return replacement(code_page, country_code, table, charset_flag);
  return builtin::collate_table(code_page, country_code, table, charset_flag);
}

int32_t upper_case(char* text, uint32_t max_length) {
  // Only the text up to its first NUL, at most max_length bytes, is passed on: for "ab\0cd" with
  // max_length 5, the length is 2.
  uint32_t length = 0;
  while (length < max_length && text[length] != 0) ++length;
  // Empty text returns 0 without calling either routine.
  if (length == 0) return 0;
  auto replacement = reinterpret_cast<TxUpperCaseFn>(vector_item(TX_VEC_UPPER_CASE));
  if (replacement != nullptr) return replacement(text, length);
  return builtin::upper_case(text, length);
}

}  // namespace tarvex::os
