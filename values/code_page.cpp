/*
 * Works out the iconv name of a table's code page from an override, a .cpg file beside the table,
 * or the language driver id, in that order, falling back to Latin-1. resolve_code_page drives the
 * search, using cpg_file_beside to find the file, code_page_of_cpg_text to parse it and
 * code_page_of_driver to look the id up, and records a skipped source in *problem. A .cpg name
 * counts only when iconv can open it in both directions.
 */
#include "code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tarvex_values {
namespace {

// Language driver ids (header byte 29) and the code pages they stand for.
// Several ids share a code page: they differ in the collation the writer
// used, which changes nothing about the characters. 0 means "not stated".
// No id names UTF-8: a UTF-8 table says so in its .cpg.
struct DriverCodePage {
  uint8_t id;
  const char* iconv_name;
};
// Looked up linearly, the first matching id winning; ids absent here map to nothing.
constexpr DriverCodePage kDriverCodePages[] = {
    {0x01, "CP437"},     {0x02, "CP850"},        {0x03, "CP1252"},
    {0x04, "MACINTOSH"}, {0x08, "CP865"},        {0x09, "CP437"},
    {0x0A, "CP850"},     {0x0B, "CP437"},        {0x0D, "CP437"},
    {0x0E, "CP850"},     {0x0F, "CP437"},        {0x10, "CP850"},
    {0x11, "CP437"},     {0x12, "CP850"},        {0x13, "CP932"},
    {0x14, "CP850"},     {0x15, "CP437"},        {0x16, "CP850"},
    {0x17, "CP865"},     {0x18, "CP437"},        {0x19, "CP437"},
    {0x1A, "CP850"},     {0x1B, "CP437"},        {0x1C, "CP863"},
    {0x1D, "CP850"},     {0x1F, "CP852"},        {0x22, "CP852"},
    {0x23, "CP852"},     {0x24, "CP860"},        {0x25, "CP850"},
    {0x26, "CP866"},     {0x37, "CP850"},        {0x40, "CP852"},
    {0x4D, "CP936"},     {0x4E, "CP949"},        {0x4F, "CP950"},
    {0x50, "CP874"},     {0x57, "CP1252"},       {0x58, "CP1252"},
    {0x59, "CP1252"},    {0x64, "CP852"},        {0x65, "CP866"},
    {0x66, "CP865"},     {0x67, "CP861"},        {0x6A, "CP737"},
    {0x6B, "CP857"},     {0x78, "CP950"},        {0x79, "CP949"},
    {0x7A, "CP936"},     {0x7B, "CP932"},        {0x7C, "CP874"},
    {0x7D, "CP1255"},    {0x7E, "CP1256"},       {0x87, "CP852"},
    {0x88, "CP857"},     {0x96, "MAC-CYRILLIC"}, {0x97, "MAC-CENTRALEUROPE"},
    {0x98, "MACGREEK"},  {0xC8, "CP1250"},       {0xC9, "CP1251"},
    {0xCA, "CP1254"},    {0xCB, "CP1253"},       {0xCC, "CP1257"},
};

constexpr const char* kDefaultCodePage = "ISO-8859-1";
// A .cpg is read only up to this many bytes; anything beyond is ignored.
constexpr size_t kMaxCpgBytes = 256;

std::string trimmed(const std::string& text) {
  // The leading set also holds the three UTF-8 byte-order-mark bytes, so a file that starts with a
  // byte-order mark trims to the name after it; the end set leaves them out.
  const size_t begin = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Assigns whatever bytes were read even when a read error occurs; the return value alone tells the
// caller to ignore them.
bool read_small_file(const std::string& file, std::string* text) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return false;
  char buffer[kMaxCpgBytes];
  const size_t count = std::fread(buffer, 1, sizeof buffer, stream);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  text->assign(buffer, count);
  return !failed;
}

bool file_exists(const std::string& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return false;
  std::fclose(stream);
  return true;
}

}  // namespace

// Both directions must open, since tables are both read into UTF-8 and written from it.
bool iconv_knows(const std::string& name) {
  iconv_t from = iconv_open("UTF-8", name.c_str());
  if (from == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(from);
  iconv_t to = iconv_open(name.c_str(), "UTF-8");
  if (to == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(to);
  return true;
}

std::optional<std::string> code_page_of_driver(uint8_t driver_id) {
  for (const DriverCodePage& entry : kDriverCodePages) {
    if (entry.id == driver_id) return std::string(entry.iconv_name);
  }
  return std::nullopt;
}

std::optional<std::string> code_page_of_cpg_text(const std::string& text) {
  // Worked through for 'ANSI 1251\r\n': the first line is 'ANSI 1251', trimmed and uppercased; the
  // ANSI prefix goes, leaving the digits 1251, which become CP1251.
  std::string name = upper(trimmed(text.substr(0, text.find_first_of("\r\n"))));
  if (name.rfind("ANSI ", 0) == 0) name = name.substr(5);
  if (name.rfind("OEM ", 0) == 0) name = name.substr(4);
  if (name == "UTF8") name = "UTF-8";
  if (all_digits(name)) {
    // Bare numbers: 1252, 437, ... are Windows and DOS code pages; 88591
    // and friends are the ISO 8859 parts, the way some writers spell them.
    if (name.size() >= 5 && name.rfind("8859", 0) == 0) {
      name = "ISO-8859-" + name.substr(4);
    } else {
      name = "CP" + name;
    }
  }
  // An empty name, such as from an empty or blank file, is refused before iconv is asked.
  if (name.empty() || !iconv_knows(name)) return std::nullopt;
  return name;
}

std::string cpg_file_beside(const std::string& table_file) {
  const size_t slash = table_file.find_last_of('/');
  const size_t dot = table_file.find_last_of('.');
  // A dot before the last slash belongs to a directory name, so 'data.v2/towns' counts as having
  // no extension and gets .cpg appended whole.
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_extension ? table_file.substr(0, dot) : table_file;
  bool lower_first = true;
  if (has_extension) {
    const std::string extension = table_file.substr(dot + 1);
    // Any uppercase letter in the extension makes .CPG the first try; 'towns.Dbf' thus tries .CPG
    // first.
    lower_first = !std::any_of(extension.begin(), extension.end(),
                               [](unsigned char c) { return std::isupper(c) != 0; });
  }
  const std::string first = stem + (lower_first ? ".cpg" : ".CPG");
  const std::string second = stem + (lower_first ? ".CPG" : ".cpg");
  if (file_exists(first)) return first;
  if (file_exists(second)) return second;
  return {};
}

CodePage resolve_code_page(const std::string& table_file, uint8_t driver_id,
                           const std::string& override_name, std::string* problem) {
  // Cleared first so the caller sees only what this call ignored.
  problem->clear();
  CodePage page;
  page.driver_id = driver_id;
  if (!override_name.empty()) {
    page.iconv_name = override_name;
    page.source = CodePageSource::kOverride;
    return page;
  }
  const std::string cpg = cpg_file_beside(table_file);
  if (!cpg.empty()) {
    std::string text;
    // An unreadable .cpg is reported but not fatal; the search falls through to byte 29.
    if (!read_small_file(cpg, &text)) {
      *problem = cpg + " cannot be read; it is ignored";
    } else if (std::optional<std::string> name = code_page_of_cpg_text(text)) {
      page.iconv_name = *name;
      page.source = CodePageSource::kCpgFile;
      page.cpg_file = cpg;
      return page;
    } else {
      *problem = cpg + " names no code page this system knows ('" +
                 trimmed(text.substr(0, text.find_first_of("\r\n"))) + "'); it is ignored";
    }
  }
  if (std::optional<std::string> name = code_page_of_driver(driver_id)) {
    page.iconv_name = *name;
    page.source = CodePageSource::kLanguageDriver;
    return page;
  }
  // Id 0 is silent, and an earlier .cpg message is kept rather than overwritten by this one.
  if (driver_id != 0 && problem->empty()) {
    char id[8];
    // Driver id 238 prints as 0xEE, five bytes including the terminator.
    std::snprintf(id, sizeof id, "0x%02X", driver_id);
    *problem = std::string("language driver id ") + id + " (header byte 29) names no code page" +
               " this system knows; text is read as " + kDefaultCodePage;
  }
  page.iconv_name = kDefaultCodePage;
  page.source = CodePageSource::kDefault;
  return page;
}

const char* source_name(CodePageSource source) {
  switch (source) {
    case CodePageSource::kOverride:
      return "--encoding";
    case CodePageSource::kCpgFile:
      return ".cpg file";
    case CodePageSource::kLanguageDriver:
      return "language driver id (header byte 29)";
    case CodePageSource::kDefault:
      return "default (none stated)";
  }
  return "unknown";
}

}  // namespace tarvex_values
