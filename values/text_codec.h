// Text between a table's code page and UTF-8, through iconv. Reading never
// fails and never yields invalid UTF-8 or a NUL: a byte the code page does
// not map (or a NUL inside the text) becomes U+FFFD, and the result says
// so. Writing refuses a character the code page cannot hold.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace tarvex_values {

class TextCodec {
 public:
  TextCodec() = default;
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  // Opens both directions for `code_page` (an iconv name); false, with
  // *error in plain words, when iconv does not know it.
  bool open(const std::string& code_page, std::string* error);
  const std::string& code_page() const { return code_page_; }
  // True when bytes 1..127 are the same ASCII characters in the code page,
  // so that ASCII text passes either way unchanged.
  bool keeps_ascii() const { return same_ascii_; }

  // The bytes as UTF-8; returns false when something had to be replaced
  // by U+FFFD (the text is still usable, but not exactly what is stored).
  bool decode(std::string_view bytes, std::string* utf8);
  // The UTF-8 text in the code page; false when the text is not valid
  // UTF-8 or holds a character the code page lacks, with *bad_character
  // the character (as UTF-8, or \xHH for a byte that is not UTF-8).
  bool encode(std::string_view utf8, std::string* bytes, std::string* bad_character);

 private:
  void close();
  // True when the code page holds bytes 1..127 as the same ASCII characters
  // (checked through iconv at open): such text needs no conversion.
  bool same_ascii();
  std::string code_page_;
  bool same_ascii_ = false;
  iconv_t to_utf8_ = reinterpret_cast<iconv_t>(-1);
  iconv_t from_utf8_ = reinterpret_cast<iconv_t>(-1);
};

// True when `text` is valid UTF-8 without NUL (what output may carry).
bool valid_utf8(std::string_view text);

}  // namespace tarvex_values
