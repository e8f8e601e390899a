// National language support: the built-in country information, collate
// tables and upper case, their vectors, and the text helpers.
#include "platform/nls.h"

#include <iconv.h>
#include <locale.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/services.h"
#include "support/engine_test.h"

// glibc's newlocale keeps the split LOCPATH list it builds (40 bytes a call)
// when LOCPATH is set, as the country-code test sets it; not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace tarvex::test {
namespace {

// The fixture runs an engine and provides path() and dir(); the plain TEST cases run without an
// engine, so only built-in services answer them.
class NlsTest : public EngineTest {};

TEST(DecimalParse, Cases) {
  struct Case {
    const char* text;
    uint32_t max_length;
    int32_t value;
    int stop;  // characters taken
  };
  // Leading spaces and a sign are taken, and max_length counts them (0 means no limit): "789" with
  // 2 gives 78, "   5" with 3 stops before the digit, "- 5" stops after the sign, 4294967297 =
  // 2^32+1 wraps to 1, and only 15 digits of the long number are read.
  const Case cases[] = {
      {"  -12x", 0, -12, 5},
      {"+", 0, 0, 1},
      {"7", 1, 7, 1},
      {"789", 2, 78, 2},
      {"   5", 3, 0, 3},
      {"abc", 0, 0, 0},
      {"49", 6, 49, 2},
      {"-0", 0, 0, 2},
      {"12 3", 0, 12, 2},
      {"1234567890123456", 0, static_cast<int32_t>(123456789012345ULL & 0xFFFFFFFF), 15},
      {"4294967297", 0, 1, 10},
      {"- 5", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* stop = nullptr;
    EXPECT_EQ(c.value, nls::decimal_parse(c.text, c.max_length, &stop));
    EXPECT_EQ(c.stop, stop - c.text);
  }
}

TEST(ByteCompare, Cases) {
  // The fourth argument stops the comparison at a NUL, which is why "AB\0X" and "AB\0Y" compare
  // equal with 1 and differ with 0. Length 0 returns false and sets difference to 0.
  int32_t difference = 99;
  EXPECT_FALSE(nls::byte_compare("a", "b", 0, 0, &difference));
  EXPECT_EQ(0, difference);
  ASSERT_TRUE(nls::byte_compare("AB\0", "ABC", 10, 1, &difference));
  EXPECT_EQ(-'C', difference);
  ASSERT_TRUE(nls::byte_compare("AB\0X", "AB\0Y", 4, 1, &difference));
  EXPECT_EQ(0, difference);  // both end at the NUL
  ASSERT_TRUE(nls::byte_compare("AB\0X", "AB\0Y", 4, 0, &difference));
  EXPECT_EQ('X' - 'Y', difference);
  ASSERT_TRUE(nls::byte_compare("\xF0", "\x10", 1, 0, &difference));
  // Bytes are compared as unsigned, so 0xF0 against 0x10 gives +0xE0, not a negative value.
  EXPECT_EQ(0xF0 - 0x10, difference);  // unsigned bytes
  ASSERT_TRUE(nls::byte_compare("same", "same", 4, 0, &difference));
  EXPECT_EQ(0, difference);
}

// The upper-case map of a code page built independently, with iconv and the
// C.UTF-8 locale: what the compiled-in maps must agree with.
std::vector<uint8_t> map_from_glibc(const char* code_page) {
  // Each byte is converted to wchar_t, upper-cased in C.UTF-8 and converted back. The byte keeps
  // its own value when either step fails or the capital needs more than one byte; an empty vector
  // means a converter or the locale is missing.
  std::vector<uint8_t> map(256);
  iconv_t to_wide = iconv_open("WCHAR_T", code_page);
  iconv_t from_wide = iconv_open(code_page, "WCHAR_T");
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (to_wide == reinterpret_cast<iconv_t>(-1) || from_wide == reinterpret_cast<iconv_t>(-1) ||
      utf8 == static_cast<locale_t>(nullptr)) {
    return {};
  }
  for (int i = 0; i < 256; ++i) {
    map[i] = static_cast<uint8_t>(i);
    char in = static_cast<char>(i);
    wchar_t wide = 0;
    // iconv advances these pointers and decrements the counts, so they are reset for every byte
    // and again before the return conversion.
    char* in_ptr = &in;
    size_t in_left = 1;
    char* out_ptr = reinterpret_cast<char*>(&wide);
    size_t out_left = sizeof wide;
    // Byte 0 is not converted and stays mapped to 0.
    if (i == 0 ||
        iconv(to_wide, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
      continue;
    }
    wchar_t upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wide), utf8));
    char back[8];
    in_ptr = reinterpret_cast<char*>(&upper);
    in_left = sizeof upper;
    out_ptr = back;
    out_left = sizeof back;
    if (iconv(from_wide, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1) &&
        sizeof back - out_left == 1) {
      map[i] = static_cast<uint8_t>(back[0]);
    }
  }
  freelocale(utf8);
  iconv_close(to_wide);
  iconv_close(from_wide);
  return map;
}

TEST(UpperMaps, CompiledInMapsAgreeWithGlibc) {
  std::vector<uint8_t> cp437 = map_from_glibc("CP437");
  std::vector<uint8_t> cp1252 = map_from_glibc("CP1252");
  if (cp437.empty() || cp1252.empty()) GTEST_SKIP() << "glibc converters or C.UTF-8 missing";
  EXPECT_EQ(cp437, std::vector<uint8_t>(nls::upper_map_437(), nls::upper_map_437() + 256));
  EXPECT_EQ(cp1252, std::vector<uint8_t>(nls::upper_map_1252(), nls::upper_map_1252() + 256));
}

TEST(UpperMaps, KnownEntries) {
  const uint8_t* oem = nls::upper_map_437();
  const uint8_t* ansi = nls::upper_map_1252();
  EXPECT_EQ(0, oem[0]);
  EXPECT_EQ('A', oem['a']);
  EXPECT_EQ('Z', oem['z']);
  EXPECT_EQ(0x8E, oem[0x84]);  // a diaeresis
  EXPECT_EQ(0x99, oem[0x94]);  // o diaeresis
  EXPECT_EQ(0xA0, oem[0xA0]);  // a acute: no capital in code page 437
  EXPECT_EQ(0xE1, oem[0xE1]);  // sharp s has no one-byte capital
  EXPECT_EQ(0xC4, ansi[0xE4]);
  EXPECT_EQ(0x9F, ansi[0xFF]);  // y diaeresis
  EXPECT_EQ(0xF7, ansi[0xF7]);  // division sign
  EXPECT_EQ(0xDF, ansi[0xDF]);
}

// With code page 0 the last argument chooses the table: 0 gives 437 and 1 gives 1252. A nonzero
// code page overrides it, as 1252 with flag 0 shows.
TEST(CollateTable, BuiltInTables) {
  uint8_t table[256];
  ASSERT_EQ(0, builtin::collate_table(0, 0, table, 0));
  EXPECT_EQ(0, std::memcmp(table, nls::upper_map_437(), 256));
  ASSERT_EQ(0, builtin::collate_table(0, 49, table, 1));
  EXPECT_EQ(0, std::memcmp(table, nls::upper_map_1252(), 256));
  ASSERT_EQ(0, builtin::collate_table(1252, 0, table, 0));  // the code page decides
  EXPECT_EQ(0, std::memcmp(table, nls::upper_map_1252(), 256));

  // A code page glibc knows: 850, where a grave (0x85) has its capital at 0xB7.
  ASSERT_EQ(0, builtin::collate_table(850, 0, table, 0));
  EXPECT_EQ(0xB7, table[0x85]);
  EXPECT_EQ('Q', table['q']);
  EXPECT_EQ(0, table[0]);
  // One it does not know: the ASCII map.
  ASSERT_EQ(0, builtin::collate_table(4242, 0, table, 0));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(i >= 'a' && i <= 'z' ? i - 32 : i, table[i]) << i;
  }
}

// A code page of 0 is filled in from the flag (437 or 1252); a nonzero code page such as 850, and
// the country, are left as given.
TEST(CountryInfo, DefaultsAndKeptValues) {
  uint32_t code_page = 0, country = 44;
  ASSERT_EQ(0, builtin::country_info(&code_page, &country, 0));
  EXPECT_EQ(437u, code_page);
  EXPECT_EQ(44u, country);
  code_page = 0;
  ASSERT_EQ(0, builtin::country_info(&code_page, &country, 1));
  EXPECT_EQ(1252u, code_page);
  code_page = 850;
  ASSERT_EQ(0, builtin::country_info(&code_page, &country, 1));
  EXPECT_EQ(850u, code_page);
}

// Runs `body` with the environment naming `locale` for LC_TELEPHONE, from a
// locale directory `dir` (LOCPATH); restores the environment afterwards.
template <typename Body>
void with_locale(const std::string& dir, const char* locale, Body body) {
  const char* names[] = {"LOCPATH", "LC_ALL", "LC_TELEPHONE", "LANG"};
  // Each variable's value is saved together with whether it was set, so that an unset variable is
  // restored as unset rather than as empty. An ASSERT in `body` only leaves the lambda, so the
  // restore still runs.
  std::vector<std::pair<std::string, bool>> saved;
  for (const char* name : names) {
    const char* value = getenv(name);
    saved.emplace_back(value != nullptr ? value : "", value != nullptr);
  }
  setenv("LOCPATH", dir.c_str(), 1);
  // LC_ALL overrides LC_TELEPHONE and LANG is its fallback; clearing both leaves only LC_TELEPHONE
  // to name the locale.
  unsetenv("LC_ALL");
  unsetenv("LANG");
  setenv("LC_TELEPHONE", locale, 1);
  body();
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second) {
      setenv(names[i], saved[i].first.c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

TEST_F(NlsTest, CountryCodeComesFromTheTelephonePrefixOfTheLocale) {
  if (!file_exists("/usr/bin/localedef") || !file_exists("/usr/share/i18n/locales/de_DE")) {
    GTEST_SKIP() << "localedef or the locale sources (package locales) missing";
  }
  // This builds the locale into the test directory, which with_locale then names through LOCPATH.
  std::string command =
      "localedef -i de_DE -f ISO-8859-1 " + path("de_DE.ISO-8859-1") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !file_exists(path("de_DE.ISO-8859-1"))) {
    GTEST_SKIP() << "localedef could not build de_DE";
  }
  with_locale(dir(), "de_DE.ISO-8859-1", [] {
    uint32_t code_page = 0, country = 0;
    ASSERT_EQ(0, os::country_info(&code_page, &country, 0));
    EXPECT_EQ(437u, code_page);
    EXPECT_EQ(49u, country);
  });
  with_locale(dir(), "C", [] {
    uint32_t code_page = 0, country = 0;
    ASSERT_EQ(0, os::country_info(&code_page, &country, 1));
    EXPECT_EQ(0u, country);  // the C locale has no telephone prefix
  });
}

std::vector<std::string> g_upper_calls;
// Records each text passed in and overwrites it with '#', so the test can see both the cut length
// and that the result is written back.
int32_t recording_upper_case(char* text, uint32_t length) {
  g_upper_calls.emplace_back(text, length);
  for (uint32_t i = 0; i < length; ++i) text[i] = '#';
  return 0;
}
// 1000 + flag exposes the flag as passed through, so flag 1 reads back as 1001.
int32_t country_replacement(uint32_t* code_page, uint32_t* country, uint32_t flag) {
  *code_page = 1000 + flag;
  *country = 7;
  return 0;
}
// Its 77 must reach the caller unchanged.
int32_t failing_collate(uint32_t, uint32_t, uint8_t*, uint32_t) { return 77; }

TEST_F(NlsTest, ServicesCallTheirReplacements) {
  ASSERT_EQ(0, set_vector(TX_VEC_UPPER_CASE, reinterpret_cast<intptr_t>(&recording_upper_case)));
  ASSERT_EQ(0, set_vector(TX_VEC_COUNTRY_INFO, reinterpret_cast<intptr_t>(&country_replacement)));
  ASSERT_EQ(0, set_vector(TX_VEC_COLLATE_TABLE, reinterpret_cast<intptr_t>(&failing_collate)));
  g_upper_calls.clear();

  char empty[4] = {0, 'x', 'y', 0};
  EXPECT_EQ(0, os::upper_case(empty, 4));  // length 0: nothing is called
  char name[11] = {'a', 'b', 0, 'z', 'z'};
  uint32_t length = 0;
  ASSERT_EQ(0, nls::upper_case_and_pad(name, 11, &length));
  EXPECT_EQ(2u, length);
  // Only "ab" is recorded, which also shows that the leading-NUL buffer above made no call.
  EXPECT_EQ(std::vector<std::string>{"ab"}, g_upper_calls);  // cut at the NUL
  // Past the NUL the whole width is cleared, including the stale "zz".
  EXPECT_EQ(std::string("##\0\0\0\0\0\0\0\0\0", 11), std::string(name, 11));

  uint32_t code_page = 0, country = 0;
  ASSERT_EQ(0, os::country_info(&code_page, &country, 1));
  EXPECT_EQ(1001u, code_page);
  EXPECT_EQ(7u, country);
  uint8_t table[256];
  EXPECT_EQ(77, os::collate_table(437, 1, table, 0));

  // Setting a vector to 0 brings back the built-in service, here the code page 437 map.
  ASSERT_EQ(0, set_vector(TX_VEC_UPPER_CASE, 0));
  ASSERT_EQ(0, set_vector(TX_VEC_COUNTRY_INFO, 0));
  ASSERT_EQ(0, set_vector(TX_VEC_COLLATE_TABLE, 0));
  // The literal is split because "\x84e" would parse as a single escape.
  char text[12] =
      "stra\x84"
      "e 1";
  ASSERT_EQ(0, os::upper_case(text, 12));
  EXPECT_STREQ(
      "STRA\x8E"
      "E 1",
      text);
}

// With no NUL anywhere, all 11 characters are upper-cased and none are padded.
TEST(UpperCaseAndPad, NameWithoutNulUsesTheWholeWidth) {
  char name[11] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'};
  // No engine running: the vector table is empty, so the built-in runs.
  uint32_t length = 0;
  ASSERT_EQ(0, nls::upper_case_and_pad(name, 11, &length));
  EXPECT_EQ(11u, length);
  EXPECT_EQ("ABCDEFGHIJK", std::string(name, 11));
}

}  // namespace
}  // namespace tarvex::test
