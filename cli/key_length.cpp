/*
 * Splits a key expression at '+' into parts, each a field that may be wrapped in SUBSTR(F,S,N) and
 * then in an outer UPPER(...). Each part becomes a KeyPart whose byte length is summed. The total
 * is compared with the index key limit, less 2 bytes when duplicates are allowed. A key that is
 * too long is cut by shortening the longest parts first, and the expression is rebuilt with SUBSTR
 * cuts as a suggestion. A part that cannot be read, or a key that cannot be cut far enough, gives
 * an empty string, the same as a key that fits.
 */
#include "key_length.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "index/ix3_format.h"

namespace tarvex_cli {
namespace {

// Bytes of key room kept back when the index allows duplicates.
constexpr uint32_t kDuplicateNumberBytes = 2;

std::string trimmed_upper(const std::string& text) {
  // Only spaces are trimmed; text of spaces alone gives an empty string.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::string out = text.substr(first, text.find_last_not_of(' ') - first + 1);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The inside of NAME(...) when `text` is that call, else nothing.
bool call_of(const std::string& text, const std::string& name, std::string* inside) {
  // The text must begin with `name` and end with ')'.
  if (text.rfind(name, 0) != 0 || text.back() != ')') return false;
  const std::string rest = trimmed_upper(text.substr(name.size()));
  // What follows the name, once trimmed, must open with '('; the outer pair is then stripped off.
  if (rest.size() < 2 || rest.front() != '(') return false;
  *inside = trimmed_upper(rest.substr(1, rest.size() - 2));
  return true;
}

// One '+'-separated part of the expression, kept so the fitting expression can be rebuilt with the
// same field and wrapping.
struct KeyPart {
  const Field* field = nullptr;
  bool upper = false;
  uint32_t start = 1;   // SUBSTR's start, 1 when the whole field
  uint32_t length = 0;  // bytes the part puts into the key
};

const Field* field_named(const DataTable& table, const std::string& name) {
  for (const Field& field : table.fields()) {
    if (trimmed_upper(field.name) == name) return &field;
  }
  return nullptr;
}

bool read_part(const DataTable& table, std::string text, KeyPart* part) {
  std::string inside;
  // UPPER is only recognised as the outer wrap, because it is checked before SUBSTR.
  if (call_of(text, "UPPER", &inside)) {
    part->upper = true;
    text = inside;
  }
  if (call_of(text, "SUBSTR", &inside)) {
    // SUBSTR needs two commas. With none, first + 1 wraps to 0, the second find also fails, and
    // the part is refused.
    const size_t first = inside.find(','), second = inside.find(',', first + 1);
    if (second == std::string::npos) return false;
    part->field = field_named(table, trimmed_upper(inside.substr(0, first)));
    const std::string start = trimmed_upper(inside.substr(first + 1, second - first - 1));
    const std::string length = trimmed_upper(inside.substr(second + 1));
    // Both numbers must be all digits and at most 5 long, so stoul stays well within uint32_t.
    if (part->field == nullptr || start.empty() || length.empty() || start.size() > 5 ||
        length.size() > 5 || !std::all_of(start.begin(), start.end(), ::isdigit) ||
        !std::all_of(length.begin(), length.end(), ::isdigit)) {
      return false;
    }
    part->start = static_cast<uint32_t>(std::stoul(start));
    part->length = static_cast<uint32_t>(std::stoul(length));
    // A start of 0 is refused, because starts count from 1.
    return part->start >= 1;
  }
  // A bare field puts its whole width into the key.
  part->field = field_named(table, text);
  if (part->field == nullptr) return false;
  part->length = part->field->width;
  return true;
}

std::string part_text(const KeyPart& part, uint32_t length) {
  std::string text = part.field->name;
  // The plain name is kept only when the part starts at 1 and keeps the full width. Cutting a
  // 30-byte CITY to 20 gives SUBSTR(CITY,1,20).
  if (part.start != 1 || length != part.field->width) {
    text = "SUBSTR(" + text + "," + std::to_string(part.start) + "," + std::to_string(length) + ")";
  }
  return part.upper ? "UPPER(" + text + ")" : text;
}

}  // namespace

std::string key_too_long(const DataTable& table, const std::string& expression, bool duplicates) {
  std::vector<KeyPart> parts;
  uint32_t total = 0;
  // Using <= runs one more turn after the last '+', so a trailing '+' makes an empty part that
  // fails to read.
  for (size_t begin = 0; begin <= expression.size();) {
    size_t end = expression.find('+', begin);
    if (end == std::string::npos) end = expression.size();
    KeyPart part;
    if (!read_part(table, trimmed_upper(expression.substr(begin, end - begin)), &part)) return {};
    parts.push_back(part);
    total += part.length;
    begin = end + 1;
  }
  const uint32_t room = tarvex::ix3::kMaxKeyLength - (duplicates ? kDuplicateNumberBytes : 0);
  if (total <= room) return {};
  const uint32_t over = total - room;

  // Cut the longest parts first, each to no less than one byte.
  std::vector<uint32_t> lengths;
  for (const KeyPart& part : parts) lengths.push_back(part.length);
  // The longest part is drained, down to 1 byte, before others are touched. For lengths 40 and 30
  // with 50 over: 40 is cut by 39 to 1, leaving 11, then 30 is cut to 19.
  for (uint32_t left = over; left > 0;) {
    auto longest = std::max_element(lengths.begin(), lengths.end());
    // Every part is already at 1 byte and the key is still over, so no cut can fit.
    if (*longest <= 1) return {};
    const uint32_t cut = std::min(left, *longest - 1);
    *longest -= cut;
    left -= cut;
  }
  std::string fitting;
  for (size_t k = 0; k < parts.size(); ++k) {
    fitting += (k == 0 ? "" : "+") + part_text(parts[k], lengths[k]);
  }
  return "the key is too long: " + std::to_string(total) + " bytes, " + std::to_string(over) +
         " more than the " + std::to_string(room) + " an index key holds" +
         (duplicates ? " when it allows duplicates (2 of its 64 bytes tell equal keys apart)"
                     : "") +
         "; this key fits: " + fitting;
}

}  // namespace tarvex_cli
