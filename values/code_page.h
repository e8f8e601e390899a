// Which code page a table's text is in. A table says so in two places: the
// language driver id (header byte 29) and a .cpg file beside it, whose one
// line names the code page (the shapefile world's habit; it wins over byte
// 29). A caller may override both; with neither, text is read as Latin-1,
// one character per byte, so that every byte stays visible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex_values {

enum class CodePageSource { kOverride, kCpgFile, kLanguageDriver, kDefault };

struct CodePage {
  std::string iconv_name;  // as iconv_open takes it: "CP1252", "UTF-8", ...
  uint8_t driver_id = 0;   // byte 29 as read (0 when unknown)
  CodePageSource source = CodePageSource::kDefault;
  std::string cpg_file;  // the .cpg read, when source is kCpgFile
};

// Byte 29's code page, or nothing for 0 (none stated) and for ids not known.
std::optional<std::string> code_page_of_driver(uint8_t driver_id);
// The iconv name a .cpg line means ("UTF-8", "1252", "ISO-8859-1",
// "ANSI 1251", "CP437", ...), or nothing for a name iconv does not know.
std::optional<std::string> code_page_of_cpg_text(const std::string& text);
// The .cpg beside `table_file` (same stem; the extension in the table's
// extension's case first, then the other case), or "" when there is none.
std::string cpg_file_beside(const std::string& table_file);
// Where the code page of a table comes from: `override_name` (when not
// empty) wins, then a readable .cpg naming a known code page, then byte 29,
// then the default. *problem says, in plain words, what was ignored on the
// way (a .cpg or an id that names nothing known); empty when nothing was.
CodePage resolve_code_page(const std::string& table_file, uint8_t driver_id,
                           const std::string& override_name, std::string* problem);
// "a .cpg file", "header byte 29", ... for messages and info.
const char* source_name(CodePageSource source);
// True when iconv can convert between `name` and UTF-8.
bool iconv_knows(const std::string& name);

}  // namespace tarvex_values
