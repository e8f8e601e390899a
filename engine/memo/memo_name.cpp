// Names derived from a data file's name: the memo file beside it, the base
// name recorded in the memo header, and the name of a backup's memo copy.
//
// Linux file names are case-sensitive, so the memo extension (system variable
// 39) follows the letter case of the data file's extension: emp.dbf gets
// emp.dbt, EMP.DBF gets EMP.DBT. Both '/' and '\' separate directories. Only a
// dot in the last component counts as the start of an extension, so that a
// name such as ../emp keeps its directory.
#include "memo/memo_name.h"

#include <cstring>

#include "core/engine_state.h"
#include "memo/dbt_format.h"
#include "memo/memo_file.h"

namespace tarvex {
namespace {

// Names of backup copies are taken up to this many characters.
constexpr size_t kCopyNameLimit = 250;

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Length of the name without its extension: the name is cut before a dot
// among its last four characters (its first character not counted), provided
// that the dot lies in the last path component.
size_t stem_length(const char* name, size_t length) {
  for (size_t i = length; i > 0 && i + 4 > length; --i) {
    const char c = name[i - 1];
    if (is_separator(c)) break;
    if (c == '.' && i - 1 >= 1) return i - 1;
  }
  return length;
}

// True when the last component's extension (after its last dot) has a letter
// and no upper-case letter.
bool extension_is_lower_case(const char* name, size_t length) {
  size_t dot = length;
  for (size_t i = length; i > 0 && !is_separator(name[i - 1]); --i) {
    if (name[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  bool has_letter = false;
  for (size_t i = dot + 1; i < length; ++i) {
    if (is_upper(name[i])) return false;
    has_letter = has_letter || is_lower(name[i]);
  }
  return has_letter;
}

// The memo extension of system variable 39 (up to three characters, first in
// the lowest byte), lowered when `lower` is set. Returns its length.
size_t memo_extension(char ext[4], bool lower) {
  const uintptr_t value = static_cast<uintptr_t>(sysvar(TX_SYSVAR_MEMO_EXTENSION));
  size_t length = 0;
  while (length < 3) {
    char c = static_cast<char>((value >> (8 * length)) & 0xFF);
    if (c == '\0') break;
    if (lower && is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    ext[length++] = c;
  }
  ext[length] = '\0';
  return length;
}

// Writes stem + suffix + NUL into out; 8535 when it does not fit.
int32_t compose(const char* name, size_t stem, const char* suffix, char* out, uint32_t out_size) {
  const size_t suffix_length = std::strlen(suffix);
  const size_t total = stem + suffix_length + 1;
  if (total > out_size || total > platform_info().max_path) return TX_NAME_TOO_LONG;
  std::memmove(out, name, stem);
  std::memcpy(out + stem, suffix, suffix_length + 1);
  return TX_OK;
}

// The memo name beside a data file; with `follow_case` the extension takes
// the letter case of the data file's extension.
int32_t memo_name(const char* data_file_name, bool follow_case, char* out, uint32_t out_size) {
  const size_t max_path = platform_info().max_path;
  const size_t length = strnlen(data_file_name, max_path);
  if (length == max_path) return TX_NAME_TOO_LONG;
  char suffix[5] = {'.'};
  memo_extension(suffix + 1, follow_case && extension_is_lower_case(data_file_name, length));
  return compose(data_file_name, stem_length(data_file_name, length), suffix, out, out_size);
}

}  // namespace

int32_t memo_file_name_with(const char* data_file_name, const char* extension, bool follow_case,
                            char* out, uint32_t out_size) {
  const size_t max_path = platform_info().max_path;
  const size_t length = strnlen(data_file_name, max_path);
  if (length == max_path) return TX_NAME_TOO_LONG;
  char suffix[5] = {'.'};
  const bool lower = follow_case && extension_is_lower_case(data_file_name, length);
  for (size_t k = 0; k < 3 && extension[k] != '\0'; ++k) {
    const char c = extension[k];
    suffix[k + 1] = lower && is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return compose(data_file_name, stem_length(data_file_name, length), suffix, out, out_size);
}

int32_t memo_file_name(const char* data_file_name, char* out, uint32_t out_size) {
  return memo_name(data_file_name, true, out, out_size);
}

int32_t memo_file_name_as_given(const char* data_file_name, char* out, uint32_t out_size) {
  return memo_name(data_file_name, false, out, out_size);
}

int32_t memo_copy_name(const char* target_name, char* out, uint32_t out_size) {
  const size_t length = strnlen(target_name, kCopyNameLimit);
  char ext[4];
  const size_t ext_length = memo_extension(ext, extension_is_lower_case(target_name, length));
  // A dot, an underscore, then the extension's second and third characters.
  char suffix[5] = {'.', '_'};
  for (size_t i = 1; i < ext_length; ++i) suffix[1 + i] = ext[i];
  return compose(target_name, stem_length(target_name, length), suffix, out, out_size);
}

void memo_base_name(const char* data_file_name, uint8_t out[dbt::kBaseNameSize]) {
  const char* start = data_file_name;
  for (const char* p = data_file_name; *p != '\0'; ++p) {
    if (is_separator(*p)) start = p + 1;
  }
  std::memset(out, 0, dbt::kBaseNameSize);
  for (uint32_t i = 0; i < dbt::kBaseNameSize && start[i] != '\0' && start[i] != '.'; ++i) {
    out[i] = static_cast<uint8_t>(start[i]);
  }
}

}  // namespace tarvex
