// Built-in national-language routines (vectors 20, 21 and 29) and the
// compiled-in upper-case maps of code pages 437 and 1252. See nls.h for the
// rules; the maps below agree with what glibc's iconv and the C.UTF-8
// locale's towupper give for these two code pages.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/nls.h"

namespace tarvex {
namespace {

using UpperMap = std::array<uint8_t, kCollateTableSize>;

struct CasePair {
  uint8_t lower;
  uint8_t upper;
};

constexpr UpperMap ascii_map() {
  UpperMap map{};
  for (uint32_t i = 0; i < kCollateTableSize; ++i) map[i] = static_cast<uint8_t>(i);
  for (uint32_t c = 'a'; c <= 'z'; ++c) map[c] = static_cast<uint8_t>(c - 'a' + 'A');
  return map;
}

// Code page 437: the letters above 0x7F whose capital is in the code page too.
constexpr CasePair kPairs437[] = {
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x87, 0x80},  // c cedilla
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
    {0xE5, 0xE4},  // sigma
    {0xED, 0xE8},  // phi
};

constexpr UpperMap map_437() {
  UpperMap map = ascii_map();
  for (const CasePair& pair : kPairs437) map[pair.lower] = pair.upper;
  return map;
}

// Code page 1252: the Latin-1 letters 0xE0..0xFE (but the division sign 0xF7)
// lie 0x20 above their capitals; four more letters have capitals elsewhere.
constexpr UpperMap map_1252() {
  UpperMap map = ascii_map();
  for (uint32_t c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) map[c] = static_cast<uint8_t>(c - 0x20);
  }
  map[0x9A] = 0x8A;  // s caron
  map[0x9C] = 0x8C;  // oe
  map[0x9E] = 0x8E;  // z caron
  map[0xFF] = 0x9F;  // y diaeresis
  return map;
}

constexpr UpperMap kMap437 = map_437();
constexpr UpperMap kMap1252 = map_1252();
constexpr UpperMap kMapAscii = ascii_map();

// Converts one byte of `from` to a wide character; false when it has none.
bool byte_to_wide(iconv_t from, uint8_t byte, wchar_t* wide) {
  char in[1] = {static_cast<char>(byte)};
  char* in_ptr = in;
  size_t in_left = 1;
  char* out_ptr = reinterpret_cast<char*>(wide);
  size_t out_left = sizeof(wchar_t);
  iconv(from, nullptr, nullptr, nullptr, nullptr);
  return iconv(from, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) &&
         out_left == 0;
}

// Converts a wide character back to exactly one byte of the code page.
bool wide_to_byte(iconv_t to, wchar_t wide, uint8_t* byte) {
  char* in_ptr = reinterpret_cast<char*>(&wide);
  size_t in_left = sizeof(wchar_t);
  char out[8];
  char* out_ptr = out;
  size_t out_left = sizeof(out);
  iconv(to, nullptr, nullptr, nullptr, nullptr);
  if (iconv(to, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return false;
  if (sizeof(out) - out_left != 1) return false;
  *byte = static_cast<uint8_t>(out[0]);
  return true;
}

// The upper-case map of a code page that is not compiled in, from glibc's
// converters and the C.UTF-8 locale's case mapping. False when glibc does not
// know the code page (or the locale object cannot be made).
bool map_through_iconv(uint32_t code_page, uint8_t* table) {
  char name[24];
  std::snprintf(name, sizeof(name), "CP%u", code_page);
  iconv_t from = iconv_open("WCHAR_T", name);
  if (from == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_t to = iconv_open(name, "WCHAR_T");
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  bool ok = to != reinterpret_cast<iconv_t>(-1) && utf8 != static_cast<locale_t>(nullptr);
  if (ok) {
    table[0] = 0;
    for (uint32_t i = 1; i < kCollateTableSize; ++i) {
      table[i] = static_cast<uint8_t>(i);
      wchar_t wide = 0;
      if (!byte_to_wide(from, static_cast<uint8_t>(i), &wide)) continue;
      wint_t upper = towupper_l(static_cast<wint_t>(wide), utf8);
      if (upper == static_cast<wint_t>(wide)) continue;
      uint8_t byte = 0;
      if (wide_to_byte(to, static_cast<wchar_t>(upper), &byte)) table[i] = byte;
    }
  }
  if (utf8 != static_cast<locale_t>(nullptr)) freelocale(utf8);
  if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
  iconv_close(from);
  return ok;
}

// The telephone prefix of the user's locale, 0 when it does not say.
uint32_t locale_country_code() {
  locale_t user = newlocale(LC_TELEPHONE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return 0;
  char text[32] = {};
  const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, user);
  if (prefix != nullptr) std::strncpy(text, prefix, sizeof(text) - 1);
  freelocale(user);
  int32_t value = nls::decimal_parse(text, 6);
  return value > 0 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

namespace nls {
const uint8_t* upper_map_437() { return kMap437.data(); }
const uint8_t* upper_map_1252() { return kMap1252.data(); }
}  // namespace nls

namespace builtin {

int32_t country_info(uint32_t* code_page, uint32_t* country_code, uint32_t charset_flag) {
  if (*code_page == 0) *code_page = charset_flag != 0 ? kCodePageAnsi : kCodePageOem;
  if (*country_code == 0) *country_code = locale_country_code();
  return 0;
}

int32_t collate_table(uint32_t code_page, uint32_t, uint8_t* table, uint32_t charset_flag) {
  if (code_page == 0) code_page = charset_flag != 0 ? kCodePageAnsi : kCodePageOem;
  if (code_page == kCodePageOem) {
    std::memcpy(table, kMap437.data(), kCollateTableSize);
  } else if (code_page == kCodePageAnsi) {
    std::memcpy(table, kMap1252.data(), kCollateTableSize);
  } else if (!map_through_iconv(code_page, table)) {
    std::memcpy(table, kMapAscii.data(), kCollateTableSize);
  }
  return 0;
}

int32_t upper_case(char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(kMap437[static_cast<uint8_t>(text[i])]);
  }
  return 0;
}

}  // namespace builtin
}  // namespace tarvex
