// Reading typed values out of a record; the layout of each type is in
// field_value.h.
#include "field_value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "core/coding.h"
#include "decimal_text.h"

namespace tarvex_values {
namespace {

// 24 * 60 * 60 * 1000; a stored time at or past it is refused.
constexpr uint32_t kMillisecondsPerDay = 86400000;
// A Y field stores the value times 10,000, which gives four decimal places.
constexpr int64_t kCurrencyScale = 10000;

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Joins two little-endian 32-bit halves, low first, and reinterprets the 64 bits as signed.
int64_t load_i64le(const uint8_t* p) {
  return static_cast<int64_t>(uint64_t{tarvex::load_u32le(p)} | uint64_t{tarvex::load_u32le(p + 4)}
                                                                    << 32);
}

// True when every byte is a blank or a NUL, including for an empty field.
bool blank(std::string_view bytes) {
  return bytes.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos;
}

std::string trim_trailing_blanks(std::string_view bytes) {
  const size_t end = bytes.find_last_not_of(std::string_view(" \0", 2));
  return std::string(bytes.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool flag_bit(const TableLayout& table, std::string_view record, int32_t bit) {
  if (bit < 0 || table.null_flags_field < 0) return false;
  const FieldLayout& flags = table.fields[static_cast<size_t>(table.null_flags_field)];
  const uint32_t byte = static_cast<uint32_t>(bit) / 8;
  if (byte >= flags.width || flags.offset + byte >= record.size()) return false;
  return (static_cast<uint8_t>(record[flags.offset + byte]) >> (bit % 8) & 1) != 0;
}

// Printable ASCII is kept and any other byte becomes \xNN. The backslash is escaped too, as \x5C,
// so the shown text cannot be misread.
std::string shown_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char piece[8];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02X", c);
      out += piece;
    }
  }
  return out;
}

// Turns the bytes of one field into a Value. *value_ starts null in decode_field, so a method that
// returns true without setting a kind reports a null.
class Decoder {
 public:
  Decoder(const TableLayout& table, const FieldLayout& field, std::string_view bytes,
          std::string_view record, TextCodec& codec, Value* value, std::string* error)
      : table_(table),
        field_(field),
        bytes_(bytes),
        record_(record),
        codec_(codec),
        value_(value),
        error_(error) {}

  bool run() {
    switch (field_.type) {
      case 'C':
        return text(bytes_);
      case 'N':
      case 'F':
        return number();
      case 'D':
        return date();
      case 'L':
        return logical();
      case 'M':
      case 'G':
      case 'P':
        return memo_reference();
      case 'B':
        // Matches is_memo_reference: a B field holds a double only when it is 8 wide in a table
        // with field flags.
        return field_.width == 8 && table_.field_flags ? binary_double() : memo_reference();
      case 'I':
      case '+':
        return fixed_integer();
      case 'Y':
        return currency();
      case 'T':
        return date_time();
      case 'V':
        return text(variable_part());
      case 'Q':
        return bytes(variable_part());
      default:  // 0 (the null flags) and types no writer we know uses
        return bytes(bytes_);
    }
  }

 private:
  // Any partly filled value is reset to null before the error is reported with the raw bytes.
  bool wrong(const std::string& what) {
    *value_ = Value{};
    *error_ = "field " + field_.name + ": " + what + " ('" + shown_bytes(bytes_) + "')";
    return false;
  }
  bool need_width(uint32_t width) {
    if (bytes_.size() == width) return true;
    return wrong("a " + std::string(1, field_.type) + " field is " + std::to_string(width) +
                 " bytes wide, this one " + std::to_string(bytes_.size()));
  }

  bool text(std::string_view stored) {
    value_->kind = ValueKind::kText;
    // A lossy decoding still gives readable text; the U+FFFD marks the spot.
    codec_.decode(trim_trailing_blanks(stored), &value_->text);
    return true;
  }
  bool bytes(std::string_view stored) {
    value_->kind = ValueKind::kBytes;
    value_->text = std::string(stored);
    return true;
  }
  std::string_view variable_part() {
    // Without a set length bit the whole field is used.
    if (!flag_bit(table_, record_, field_.length_bit) || bytes_.empty()) return bytes_;
    // The last byte is the count of bytes used, capped at width - 1 so the count byte itself is
    // never returned. For example, width 10 with a last byte of 3 gives the first 3 bytes.
    const size_t used = static_cast<uint8_t>(bytes_.back());
    return bytes_.substr(0, std::min(used, bytes_.size() - 1));
  }

  bool number() {
    std::string_view stored = bytes_;
    const size_t begin = stored.find_first_not_of(std::string_view(" \0", 2));
    // Blanks and NULs are trimmed from both ends before parsing.
    if (begin == std::string_view::npos) return true;  // blank: null
    const size_t end = stored.find_last_not_of(std::string_view(" \0", 2)) + 1;
    stored = stored.substr(begin, end - begin);
    // Stars fill a number that overflowed its width when it was written.
    if (stored.find_first_not_of('*') == std::string_view::npos) return true;
    Decimal decimal;
    // "42" becomes kInteger 42. "12.50" keeps its written places as kDecimal "12.50", as does
    // "3.0". A whole number outside int64 becomes kDecimal.
    if (parse_decimal(stored, &decimal)) {
      if (decimal.fraction.empty() && decimal_integer(decimal, &value_->integer)) {
        value_->kind = ValueKind::kInteger;
      } else {
        value_->kind = ValueKind::kDecimal;
        value_->text = decimal_text(decimal);
      }
      return true;
    }
    // F fields of some writers hold an exponent ("1.5E+10").
    const std::string copy(stored);
    char* stop = nullptr;
    const double real = std::strtod(copy.c_str(), &stop);
    // strtod is accepted only when it uses the whole text, gives a finite value and an exponent is
    // present; a plain malformed number still fails.
    if (stop != copy.c_str() && *stop == '\0' && std::isfinite(real) &&
        copy.find_first_of("eE") != std::string::npos) {
      value_->kind = ValueKind::kDouble;
      value_->real = real;
      return true;
    }
    return wrong("not a number");
  }

  bool date() {
    // Blanks, '0' characters and NULs in any mix read as null.
    if (bytes_.find_first_not_of(std::string_view(" 0\0", 3)) == std::string_view::npos) {
      return true;
    }
    int32_t parts[3] = {0, 0, 0};
    static constexpr size_t kStarts[] = {0, 4, 6}, kLengths[] = {4, 2, 2};
    if (bytes_.size() != 8) return wrong("a date is 8 digits, YYYYMMDD");
    for (size_t p = 0; p < 3; ++p) {
      for (size_t k = kStarts[p]; k < kStarts[p] + kLengths[p]; ++k) {
        if (bytes_[k] < '0' || bytes_[k] > '9') return wrong("not a date (YYYYMMDD)");
        parts[p] = parts[p] * 10 + (bytes_[k] - '0');
      }
    }
    if (!valid_date(parts[0], parts[1], parts[2])) return wrong("no such date");
    value_->kind = ValueKind::kDate;
    value_->year = parts[0];
    value_->month = parts[1];
    value_->day = parts[2];
    return true;
  }

  bool logical() {
    const char c = bytes_.empty() ? ' ' : bytes_[0];
    // strchr also finds the terminating NUL, so a NUL byte is excluded explicitly.
    if (std::strchr("TtYy", c) != nullptr && c != '\0') {
      value_->kind = ValueKind::kLogical;
      value_->logical = true;
    } else if (std::strchr("FfNn", c) != nullptr && c != '\0') {
      value_->kind = ValueKind::kLogical;
      value_->logical = false;
    } else if (c != '?' && c != ' ' && c != '\0') {
      return wrong("not a logical (T, F, Y, N or ?)");
    }
    return true;
  }

  bool memo_reference() {
    // A width-4 field holds a little-endian block number, and 0 reads as null.
    if (field_.width == 4) {
      const uint32_t block = tarvex::load_u32le(bytes_of(bytes_));
      if (block != 0) {
        value_->kind = ValueKind::kInteger;
        value_->integer = block;
      }
      return true;
    }
    if (blank(bytes_)) return true;
    Decimal decimal;
    int64_t block = 0;
    // ASCII block numbers must be whole, not negative, and fit 32 bits; "0" reads as null, as does
    // a blank field.
    if (!parse_decimal(bytes_, &decimal) || decimal.negative || !decimal.fraction.empty() ||
        !decimal_integer(decimal, &block) || block > UINT32_MAX) {
      return wrong("not a memo block number");
    }
    if (block != 0) {
      value_->kind = ValueKind::kInteger;
      value_->integer = block;
    }
    return true;
  }

  bool binary_double() {
    uint64_t bits = uint64_t{tarvex::load_u32le(bytes_of(bytes_))} |
                    uint64_t{tarvex::load_u32le(bytes_of(bytes_) + 4)} << 32;
    value_->kind = ValueKind::kDouble;
    std::memcpy(&value_->real, &bits, sizeof bits);
    return true;
  }

  bool fixed_integer() {
    if (!need_width(4)) return false;
    value_->kind = ValueKind::kInteger;
    // The int32_t cast sign-extends, so FF FF FF FF reads as -1.
    value_->integer = static_cast<int32_t>(tarvex::load_u32le(bytes_of(bytes_)));
    return true;
  }

  bool currency() {
    if (!need_width(8)) return false;
    // The magnitude is taken in unsigned arithmetic so INT64_MIN converts too. For example,
    // -125000 gives "-12.5000" and -5 gives "-0.0005".
    const int64_t scaled = load_i64le(bytes_of(bytes_));
    const uint64_t magnitude =
        scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / kCurrencyScale),
                  static_cast<unsigned long long>(magnitude % kCurrencyScale));
    value_->kind = ValueKind::kDecimal;
    value_->text = digits;
    return true;
  }

  bool date_time() {
    if (!need_width(8)) return false;
    if (blank(bytes_)) return true;
    const uint32_t julian = tarvex::load_u32le(bytes_of(bytes_));
    const uint32_t millisecond = tarvex::load_u32le(bytes_of(bytes_) + 4);
    // The day is tested before the time, so a time beside day 0 never causes a refusal.
    if (julian == 0) return true;  // some writers leave a time beside day 0
    if (millisecond >= kMillisecondsPerDay) return wrong("the time is past midnight");
    date_of_julian_day(julian, &value_->year, &value_->month, &value_->day);
    // Julian days that convert outside the valid calendar range are refused rather than read.
    if (!valid_date(value_->year, value_->month, value_->day)) {
      return wrong("the day lies outside the years 1 to 9999");
    }
    value_->kind = ValueKind::kDateTime;
    value_->millisecond = millisecond;
    return true;
  }

  const TableLayout& table_;
  const FieldLayout& field_;
  std::string_view bytes_;
  std::string_view record_;
  TextCodec& codec_;
  Value* value_;
  std::string* error_;
};

}  // namespace

bool version_has_field_flags(uint8_t version) {
  // Exactly three version bytes select field flags and an 8-byte B as a double.
  return version == 0x30 || version == 0x31 || version == 0x32;
}

void assign_null_bits(TableLayout* table) {
  table->null_flags_field = -1;
  // Bits are handed out in field order and shared by length and null bits. For example, with a
  // nullable V field then a nullable N field, V takes length bit 0 and null bit 1, and N takes
  // null bit 2.
  int32_t next_bit = 0;
  for (size_t i = 0; i < table->fields.size(); ++i) {
    FieldLayout& field = table->fields[i];
    field.null_bit = field.length_bit = -1;
    if (field.type == '0') {
      table->null_flags_field = static_cast<int32_t>(i);
      continue;
    }
    if (!table->field_flags) continue;
    // The length bit comes before the null bit of the same field, as the decoder and the header
    // comment expect.
    if (field.type == 'V' || field.type == 'Q') field.length_bit = next_bit++;
    if ((field.flags & kFieldNullable) != 0) field.null_bit = next_bit++;
  }
}

bool is_memo_reference(const TableLayout& table, const FieldLayout& field) {
  switch (field.type) {
    case 'M':
    case 'G':
    case 'P':
      return true;
    case 'B':
      // Must agree with the Decoder's B case, or memo handling and decoding would disagree about a
      // field.
      return !(field.width == 8 && table.field_flags);
    default:
      return false;
  }
}

bool decode_field(const TableLayout& table, size_t index, std::string_view record, TextCodec& codec,
                  Value* value, std::string* error) {
  *value = Value{};
  error->clear();
  const FieldLayout& field = table.fields.at(index);
  if (field.offset > record.size() || record.size() - field.offset < field.width) {
    *error = "field " + field.name + ": the record ends before the field";
    return false;
  }
  // A set null bit wins over the field bytes, leaving *value null.
  if (flag_bit(table, record, field.null_bit)) return true;
  const std::string_view bytes = record.substr(field.offset, field.width);
  // bytes is only this field's slice. The whole record is passed as well so V and Q fields can
  // read their length bits.
  return Decoder(table, field, bytes, record, codec, value, error).run();
}

std::string iso_text(const Value& value) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", value.year, value.month, value.day);
  std::string out = text;
  if (value.kind != ValueKind::kDateTime) return out;
  // For example, 47100250 ms gives 47100 s, which is 13:05:00, with ".250" appended.
  const uint32_t seconds = value.millisecond / 1000;
  std::snprintf(text, sizeof text, "T%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  out += text;
  if (value.millisecond % 1000 != 0) {
    std::snprintf(text, sizeof text, ".%03u", value.millisecond % 1000);
    out += text;
  }
  return out;
}

bool decimal_fits_double(const std::string& decimal) {
  // Counts digits after the first nonzero one, trailing zeros included. "-12.3400" counts 6 and
  // "0.00123" counts 3; the sign and the point are skipped.
  size_t significant = 0;
  bool leading = true;
  for (char c : decimal) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++significant;
  }
  return significant <= 15;
}

}  // namespace tarvex_values
