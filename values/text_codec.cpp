/*
 * Converts text between a named code page and UTF-8 through two iconv descriptors, one for each
 * direction. open must succeed before decode or encode is called: it opens both directions, then
 * probes bytes 1..127 through encode and decode with the ASCII shortcut turned off to decide
 * whether plain ASCII can skip iconv. decode never stops early; each byte it cannot convert, and
 * each NUL, becomes U+FFFD. encode validates the UTF-8 with the same sequence check that
 * valid_utf8 uses, then stops at the first character iconv rejects.
 */
#include "text_codec.h"

#include <cerrno>
#include <cstdio>

namespace tarvex_values {
namespace {

// The value iconv_open returns on failure; it also marks a direction that is not open, so close
// knows which descriptors to release.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence starting at text[i], or 0 when none does.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
  // exceed U+10FFFF, so both ranges return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Example: E0 80 80 builds code 0, which is below 0x800, so it is rejected as overlong.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // utf8_sequence_length accepts NUL as a one-byte sequence, so it has to be rejected here.
    if (text[i] == '\0') return false;
    const size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

TextCodec::~TextCodec() { close(); }

void TextCodec::close() {
  if (to_utf8_ != kNoConversion) iconv_close(to_utf8_);
  if (from_utf8_ != kNoConversion) iconv_close(from_utf8_);
  // Resetting the handles lets close run again, from open or the destructor, without closing them
  // twice.
  to_utf8_ = from_utf8_ = kNoConversion;
}

bool TextCodec::open(const std::string& code_page, std::string* error) {
  close();
  to_utf8_ = iconv_open("UTF-8", code_page.c_str());
  from_utf8_ = iconv_open(code_page.c_str(), "UTF-8");
  // If either direction fails, both are closed, so the codec is never left half open.
  if (to_utf8_ == kNoConversion || from_utf8_ == kNoConversion) {
    close();
    *error = "the code page '" + code_page +
             "' is not known to iconv (iconv -l lists the names it knows)";
    return false;
  }
  code_page_ = code_page;
  same_ascii_ = same_ascii();
  return true;
}

namespace {

// True when every byte is 1..127: text that is the same in UTF-8 and in any
// code page whose ASCII half is ASCII.
bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    // The subtraction wraps for byte 0, so one test rejects both 0 and 128..255. Example: 0
    // becomes 0xFFFFFFFF and 128 becomes 127.
    if (static_cast<unsigned char>(c) - 1u >= 127u) return false;
  }
  return true;
}

}  // namespace

bool TextCodec::same_ascii() {
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  std::string there, back, bad;
  same_ascii_ = false;  // the checks below take the iconv path
  return encode(ascii, &there, &bad) && there == ascii && decode(ascii, &back) && back == ascii;
}

bool TextCodec::decode(std::string_view bytes, std::string* utf8) {
  if (same_ascii_ && plain_ascii(bytes)) {
    utf8->assign(bytes);
    return true;
  }
  utf8->clear();
  bool exact = true;
  // Resetting the conversion state makes each call start fresh on stateful code pages.
  iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(to_utf8_, &in, &in_left, &out, &out_left);
    utf8->append(buffer, static_cast<size_t>(out - buffer));
    if (result != static_cast<size_t>(-1)) break;
    // The buffer filled up, but its output is already appended, so the loop resumes with an empty
    // buffer.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): one byte is lost.
    utf8->append(kReplacement);
    exact = false;
    ++in;
    --in_left;
    // Skipping one byte and resetting the state means each bad byte costs exactly one U+FFFD.
    iconv(to_utf8_, nullptr, nullptr, nullptr, nullptr);
  }
  char* out = buffer;
  size_t out_left = sizeof buffer;
  // A call with no input flushes any final shift sequence the converter still holds.
  iconv(to_utf8_, nullptr, nullptr, &out, &out_left);
  utf8->append(buffer, static_cast<size_t>(out - buffer));
  // A NUL would end the text for a C reader; the output never carries one.
  for (size_t at = utf8->find('\0'); at != std::string::npos; at = utf8->find('\0', at)) {
    utf8->replace(at, 1, kReplacement);
    exact = false;
  }
  return exact;
}

bool TextCodec::encode(std::string_view utf8, std::string* bytes, std::string* bad_character) {
  bad_character->clear();
  if (same_ascii_ && plain_ascii(utf8)) {
    bytes->assign(utf8);
    return true;
  }
  bytes->clear();
  // Validating first means malformed input is reported as \xHH instead of reaching iconv. Example:
  // a lone trailing 0xC3 gives "\xC3".
  for (size_t i = 0; i < utf8.size();) {
    const size_t length = utf8_sequence_length(utf8, i);
    if (length == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(utf8[i]));
      *bad_character = hex;
      return false;
    }
    i += length;
  }
  iconv(from_utf8_, nullptr, nullptr, nullptr, nullptr);
  char buffer[1024];
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(from_utf8_, &in, &in_left, &out, &out_left);
    bytes->append(buffer, static_cast<size_t>(out - buffer));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      // iconv leaves `in` at the rejected character, so its whole UTF-8 sequence is reported.
      const size_t at = static_cast<size_t>(in - utf8.data());
      *bad_character = std::string(utf8.substr(at, utf8_sequence_length(utf8, at)));
      return false;
    }
  }
  char* out = buffer;
  size_t out_left = sizeof buffer;
  iconv(from_utf8_, nullptr, nullptr, &out, &out_left);
  bytes->append(buffer, static_cast<size_t>(out - buffer));
  return true;
}

}  // namespace tarvex_values
