// The code page of a table (byte 29, a .cpg beside it, an override) and the
// text conversion through it.
#include "code_page.h"

#include <gtest/gtest.h>

#include "support/engine_test.h"
#include "text_codec.h"

namespace tarvex_values {
namespace {

using tarvex::test::TempDirTest;
using tarvex::test::write_file_bytes;

// One row per language driver id: the code page the id must map to, plus text stored in that page
// and the UTF-8 it must decode to and encode back from.
struct DriverCase {
  uint8_t id;
  const char* code_page;
  const char* stored;
  const char* utf8;
};

// One character each that differs between the code pages.
constexpr DriverCase kDriverCases[] = {
    {0x01, "CP437", "Z\x81rich", "Z\xC3\xBCrich"},
    {0x02, "CP850", "\xD5", "\xC4\xB1"},
    {0x64, "CP852", "\xA5", "\xC4\x85"},
    {0x65, "CP866", "\x80", "\xD0\x90"},
    {0x7C, "CP874", "\xA1", "\xE0\xB8\x81"},
    {0x7B, "CP932", "\x82\xA0", "\xE3\x81\x82"},
    {0x7A, "CP936", "\xC4\xE3", "\xE4\xBD\xA0"},
    {0x79, "CP949", "\xB0\xA1", "\xEA\xB0\x80"},
    {0x78, "CP950", "\xA4\x40", "\xE4\xB8\x80"},
    {0xC8, "CP1250", "\x9A", "\xC5\xA1"},
    {0xC9, "CP1251", "\xC0", "\xD0\x90"},
    {0x03, "CP1252", "\x80", "\xE2\x82\xAC"},
    {0x57, "CP1252", "Z\xFCrich", "Z\xC3\xBCrich"},
    {0xCB, "CP1253", "\xC1", "\xCE\x91"},
    {0xCC, "CP1257", "\xE0", "\xC4\x85"},
    {0x04, "MACINTOSH", "\x8A", "\xC3\xA4"},
};

TEST(CodePageTable, EachDriverIdDecodesItsCodePage) {
  for (const DriverCase& c : kDriverCases) {
    SCOPED_TRACE(c.code_page);
    // The mapping is checked first, so a wrong id table fails here before any conversion is tried.
    ASSERT_EQ(code_page_of_driver(c.id), std::string(c.code_page));
    TextCodec codec;
    std::string error, utf8, back, bad;
    ASSERT_TRUE(codec.open(c.code_page, &error)) << error;
    EXPECT_TRUE(codec.decode(c.stored, &utf8));
    EXPECT_EQ(utf8, c.utf8);
    // Encoding the decoded text must give the stored bytes back unchanged, so each row checks both
    // directions of the codec.
    ASSERT_TRUE(codec.encode(utf8, &back, &bad)) << bad;
    EXPECT_EQ(back, c.stored);
  }
  // Both 0 and an id absent from the table give no code page; the caller then chooses the default.
  EXPECT_EQ(code_page_of_driver(0x00), std::nullopt);  // none stated
  EXPECT_EQ(code_page_of_driver(0xEE), std::nullopt);
}

TEST(CodePageTable, CpgTextNamesACodePage) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTF-8\n", "UTF-8"},
      {"utf8", "UTF-8"},
      {"1252", "CP1252"},
      {"ANSI 1251\r\n", "CP1251"},
      {"88591", "ISO-8859-1"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"\xEF\xBB\xBF"
       "CP437",
       "CP437"},
  };
  // Each row exercises one rule of the .cpg parser: only the first line counts, case is ignored,
  // ANSI prefixes and bare numbers are rewritten, and leading marker bytes are trimmed.
  for (const auto& [text, name] : cases) EXPECT_EQ(code_page_of_cpg_text(text), name) << text;
  EXPECT_EQ(code_page_of_cpg_text("KLINGON"), std::nullopt);
  EXPECT_EQ(code_page_of_cpg_text(""), std::nullopt);
}

class CodePageFiles : public TempDirTest {};

TEST_F(CodePageFiles, OverrideThenCpgThenByte29ThenDefault) {
  const std::string table = path("towns.dbf");
  std::string problem;
  // With no .cpg yet and no override, byte 29 decides and nothing is reported as ignored.
  CodePage page = resolve_code_page(table, 0x03, "", &problem);
  EXPECT_EQ(page.iconv_name, "CP1252");
  EXPECT_EQ(page.source, CodePageSource::kLanguageDriver);
  EXPECT_EQ(problem, "");

  page = resolve_code_page(table, 0x00, "", &problem);
  EXPECT_EQ(page.iconv_name, "ISO-8859-1");
  EXPECT_EQ(page.source, CodePageSource::kDefault);

  // An unknown nonzero id still falls back to the default, but the problem text names the id in
  // hex.
  page = resolve_code_page(table, 0xEE, "", &problem);
  EXPECT_EQ(page.source, CodePageSource::kDefault);
  EXPECT_NE(problem.find("0xEE"), std::string::npos) << problem;

  // Once a readable .cpg names a known page, it beats byte 29, and the result records which file
  // was read.
  ASSERT_TRUE(write_file_bytes(path("towns.cpg"), "UTF-8\n"));
  page = resolve_code_page(table, 0x03, "", &problem);
  EXPECT_EQ(page.iconv_name, "UTF-8");
  EXPECT_EQ(page.source, CodePageSource::kCpgFile);
  EXPECT_EQ(page.cpg_file, path("towns.cpg"));

  // The override wins even with the .cpg still present.
  page = resolve_code_page(table, 0x03, "CP850", &problem);
  EXPECT_EQ(page.iconv_name, "CP850");
  EXPECT_EQ(page.source, CodePageSource::kOverride);

  // A .cpg naming an unknown page is skipped, byte 29 applies again, and the problem quotes the
  // .cpg's text.
  ASSERT_TRUE(write_file_bytes(path("towns.cpg"), "KLINGON"));
  page = resolve_code_page(table, 0x03, "", &problem);
  EXPECT_EQ(page.source, CodePageSource::kLanguageDriver);
  EXPECT_NE(problem.find("KLINGON"), std::string::npos) << problem;
}

TEST_F(CodePageFiles, CpgFoundInEitherCase) {
  ASSERT_TRUE(write_file_bytes(path("UPPER.CPG"), "1251"));
  // The table's extension is uppercase, so .CPG is tried first; with a lowercase table extension
  // .cpg is tried first and .CPG is still found second.
  EXPECT_EQ(cpg_file_beside(path("UPPER.DBF")), path("UPPER.CPG"));
  EXPECT_EQ(cpg_file_beside(path("UPPER.dbf")), path("UPPER.CPG"));
  EXPECT_EQ(cpg_file_beside(path("other.dbf")), "");
}

TEST(TextCodec, ReadingNeverYieldsInvalidUtf8OrNul) {
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-8", "Z\xFCrich"},             // Latin-1 byte in a UTF-8 table
      {"UTF-8", "ab\xE2\x82"},            // sequence cut off at the end
      {"UTF-8", std::string("a\0b", 3)},  // NUL inside the text
      {"CP932", "\x82"},                  // lead byte alone
      {"CP437", std::string("\0", 1)},
  };
  for (const auto& [code_page, stored] : cases) {
    TextCodec codec;
    std::string error, utf8;
    ASSERT_TRUE(codec.open(code_page, &error));
    // Decoding bad input reports failure yet still fills the output, which must be valid UTF-8 and
    // carry the three-byte marker searched for below in place of the bad bytes.
    EXPECT_FALSE(codec.decode(stored, &utf8)) << code_page;
    EXPECT_TRUE(valid_utf8(utf8)) << code_page << ": " << utf8;
    EXPECT_NE(utf8.find("\xEF\xBF\xBD"), std::string::npos) << code_page;
  }
}

TEST(TextCodec, WritingRefusesWhatTheCodePageLacks) {
  TextCodec codec;
  std::string error, bytes, bad;
  ASSERT_TRUE(codec.open("CP437", &error));
  EXPECT_FALSE(codec.encode("price \xE2\x82\xAC 5", &bytes, &bad));
  // The offending character comes back as its own UTF-8 bytes, while a byte that is not UTF-8
  // comes back escaped as backslash-x text.
  EXPECT_EQ(bad, "\xE2\x82\xAC");
  EXPECT_FALSE(codec.encode("a\xFF", &bytes, &bad));  // not UTF-8
  EXPECT_EQ(bad, "\\xFF");
  // An unknown code page name fails at open, with the name in the error.
  EXPECT_FALSE(codec.open("NO-SUCH-PAGE", &error));
  EXPECT_NE(error.find("NO-SUCH-PAGE"), std::string::npos);
}

// Plain ASCII text is taken as it is only where the code page keeps ASCII:
// in Shift_JIS a backslash is a yen sign and a tilde an overline.
TEST(TextCodec, AsciiIsTakenAsItIsOnlyWhereTheCodePageKeepsIt) {
  const struct {
    const char* code_page;
    std::string stored;
    std::string utf8;
  } cases[] = {
      {"CP1252", "a\\b~", "a\\b~"},
      {"CP932", "a\\b~", "a\\b~"},
      {"SHIFT_JIS", "a\\b~", "a\xC2\xA5" "b\xE2\x80\xBE"},
  };
  for (const auto& c : cases) {
    TextCodec codec;
    std::string error, utf8, bytes, bad;
    ASSERT_TRUE(codec.open(c.code_page, &error)) << error;
    // The decode result is not checked here; only the text and the round trip back to the stored
    // bytes are.
    codec.decode(c.stored, &utf8);
    EXPECT_EQ(c.utf8, utf8) << c.code_page;
    EXPECT_TRUE(codec.encode(c.utf8, &bytes, &bad)) << c.code_page << ": " << bad;
    EXPECT_EQ(c.stored, bytes) << c.code_page;
  }
}

}  // namespace
}  // namespace tarvex_values
