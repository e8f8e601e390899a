// National language support: the built-in routines behind vectors 21
// (country information), 20 (collate table) and 29 (upper case), and the
// three small text helpers that field names and key expressions rely on.
//
// Linux has no ANSI or OEM code page, so the built-ins use fixed defaults:
// character-set flag 1 (Windows text) is code page 1252, flag 0 (OEM text)
// code page 437. A collate table is the upper-case map of its code page:
// every byte whose character has an upper-case form in the same code page
// maps to that form's byte, every other byte to itself, byte 0 to 0. The maps
// of 437 and 1252 are compiled in, so they never depend on the machine; other
// code pages are mapped through glibc's iconv and the C.UTF-8 locale's
// towupper, and a code page glibc does not know gets the ASCII map. Field
// names, key expressions and UPPER() key parts are always upper-cased with
// code page 437's map.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kCodePageOem = 437;
constexpr uint32_t kCodePageAnsi = 1252;
constexpr uint32_t kCollateTableSize = 256;

namespace builtin {

// Vector 21, built-in: a code page of 0 becomes 1252 (flag 1) or 437
// (flag 0); a country code of 0 becomes the telephone prefix of the user's
// locale (LC_TELEPHONE), or stays 0 when the locale does not say. Values that
// were not 0 are kept. Never fails.
int32_t country_info(uint32_t* code_page, uint32_t* country_code, uint32_t charset_flag);
// Vector 20, built-in: the upper-case map of `code_page` (0: the default of
// the flag) into `table` (256 bytes). The country code is not used. Never
// fails.
int32_t collate_table(uint32_t code_page, uint32_t country_code, uint8_t* table,
                      uint32_t charset_flag);
// Vector 29, built-in: upper-cases `length` bytes in place with code page
// 437's map. Never fails.
int32_t upper_case(char* text, uint32_t length);

}  // namespace builtin

namespace nls {

// The compiled-in upper-case maps (256 bytes each).
const uint8_t* upper_map_437();
const uint8_t* upper_map_1252();

// Upper-cases the NUL-terminated text in `field` (at most `width` bytes)
// through the upper-case service and sets every byte of the field after the
// text to 0. *length receives the text's length (`width` when the field holds
// no NUL). Returns 0 or the upper-case service's status; on failure the field
// is left as the service left it and nothing is padded.
[[nodiscard]] int32_t upper_case_and_pad(char* field, uint32_t width, uint32_t* length);

// Sets every byte of `field` after its first NUL (within `width`) to 0 and
// returns the text's length (`width` when there is no NUL).
uint32_t pad_after_text(char* field, uint32_t width);

// Decimal parse: skips spaces, takes one optional sign, then digits, looking
// at no more than `max_length` characters in all (0 means 15). The value is
// computed in 32-bit arithmetic (wrapping) and negated after a '-'; text
// without digits gives 0. *stop (when given) receives the position of the
// first character not taken.
int32_t decimal_parse(const char* text, uint32_t max_length, const char** stop = nullptr);

// Byte compare of `count` bytes as unsigned values: *difference receives the
// first byte minus the second at the first difference, else 0. With a mode
// other than 0 the comparison also ends at a NUL in the first text. A count
// of 0 is a failure: false, with *difference 0.
[[nodiscard]] bool byte_compare(const void* first, const void* second, uint32_t count,
                                uint32_t mode, int32_t* difference);

}  // namespace nls
}  // namespace tarvex
