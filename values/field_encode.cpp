// Writing typed values into a record; the layout of each type is in
// field_value.h. A value that does not fit is refused, never cut or rounded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calendar.h"
#include "core/coding.h"
#include "decimal_text.h"
#include "field_value.h"

namespace tarvex_values {
namespace {

// 24 * 60 * 60 * 1000; a T field's time of day must stay below it.
constexpr uint32_t kMillisecondsPerDay = 86400000;

// Turns one Value into the exact bytes of one field. It writes only to *bytes_, or to *error_ on
// refusal; encode_field copies the bytes into the record only after run() succeeds.
class Encoder {
 public:
  Encoder(const FieldLayout& field, const Value& value, TextCodec& codec, std::string* bytes,
          std::string* error)
      : field_(field), value_(value), codec_(codec), bytes_(bytes), error_(error) {}

  // A null value takes the blank bytes of any type before the type switch, so no type method ever
  // sees kNull.
  bool run() {
    if (value_.kind == ValueKind::kNull) return null_bytes();
    switch (field_.type) {
      case 'C':
      case 'V':
        return text();
      case 'N':
      case 'F':
        return number();
      case 'D':
        return date();
      case 'L':
        return logical();
      case 'I':
        return fixed_integer();
      case 'Y':
        return currency();
      case 'T':
        return date_time();
      case 'B':
        // A width-8 B field gets a double and any other width a memo block number, whatever the
        // table's version.
        if (field_.width == 8) return binary_double();
        return memo_reference();
      case 'M':
      case 'G':
      case 'P':
        return memo_reference();
      default:
        break;
    }
    return refuse("values of type " + std::string(1, field_.type) + " are not written");
  }

 private:
  bool refuse(const std::string& why) {
    *error_ = "field " + field_.name + ": " + why;
    return false;
  }
  bool kind_is(ValueKind kind, const char* wanted) {
    if (value_.kind == kind) return true;
    return refuse(std::string("the value is not ") + wanted);
  }
  // Pads on the left with blanks. For example, "3.00" in a width-6 field becomes "  3.00", and a
  // text wider than the field is refused.
  bool right_aligned(const std::string& text) {
    if (text.size() > field_.width) {
      return refuse(text + " needs " + std::to_string(text.size()) + " characters, the field has " +
                    std::to_string(field_.width));
    }
    *bytes_ = std::string(field_.width - text.size(), ' ') + text;
    return true;
  }

  // I, Y, T, B and + fields of at most 8 bytes are filled with NULs, and all other fields with
  // blanks of the field width.
  bool null_bytes() {
    // The null bit (set by the caller) is what says null where there is
    // one; these bytes are what the blank value looks like without it.
    const bool binary = std::strchr("IYTB+", field_.type) != nullptr && field_.width <= 8;
    *bytes_ = std::string(field_.width, binary ? '\0' : ' ');
    return true;
  }

  bool text() {
    if (!kind_is(ValueKind::kText, "text")) return false;
    std::string stored, bad;
    if (!codec_.encode(value_.text, &stored, &bad)) {
      return refuse("'" + bad + "' cannot be written in code page " + codec_.code_page());
    }
    // The byte count is checked after encoding, since one character may take several bytes in the
    // code page. Text is padded on the right with blanks.
    if (stored.size() > field_.width) {
      return refuse("the text needs " + std::to_string(stored.size()) + " bytes in code page " +
                    codec_.code_page() + ", the field holds " + std::to_string(field_.width));
    }
    *bytes_ = stored + std::string(field_.width - stored.size(), ' ');
    return true;
  }

  // The decimal of an integer, decimal or text value.
  bool decimal_of_value(Decimal* decimal) {
    // Each kind becomes decimal text and then goes through parse_decimal, so text, integer and
    // double inputs share the same checks.
    std::string text;
    if (value_.kind == ValueKind::kInteger) {
      text = std::to_string(value_.integer);
    } else if (value_.kind == ValueKind::kDecimal || value_.kind == ValueKind::kText) {
      text = value_.text;
    } else if (value_.kind == ValueKind::kDouble && std::isfinite(value_.real)) {
      char digits[64];
      // A double is printed with exactly field_.decimals places; for example, 2.5 in a field with
      // 2 decimals gives "2.50", so number() finds no extra places.
      std::snprintf(digits, sizeof digits, "%.*f", static_cast<int>(field_.decimals), value_.real);
      text = digits;
    } else {
      return refuse("the value is not a number");
    }
    if (!parse_decimal(text, decimal)) return refuse("'" + text + "' is not a number");
    return true;
  }

  bool number() {
    Decimal decimal;
    if (!decimal_of_value(&decimal)) return false;
    std::string& fraction = decimal.fraction;
    while (fraction.size() > field_.decimals && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() > field_.decimals) {
      return refuse(decimal_text(decimal) + " has more than " + std::to_string(field_.decimals) +
                    " decimal places");
    }
    fraction.append(field_.decimals - fraction.size(), '0');
    return right_aligned(decimal_text(decimal));
  }

  bool date_parts(int32_t* year, int32_t* month, int32_t* day, uint32_t* millisecond) {
    if (value_.kind == ValueKind::kDate || value_.kind == ValueKind::kDateTime) {
      *year = value_.year;
      *month = value_.month;
      *day = value_.day;
      *millisecond = value_.kind == ValueKind::kDateTime ? value_.millisecond : 0;
      // refuse returns false, so an invalid date makes the whole expression false.
      return valid_date(*year, *month, *day) || refuse("no such date");
    }
    if (value_.kind != ValueKind::kText) return refuse("the value is not a date");
    // YYYY-MM-DD or YYYYMMDD, then THH:MM[:SS[.mmm]] (or a blank for T).
    int hour = 0, minute = 0, second = 0, milli = 0, used = 0;
    const char* text = value_.text.c_str();
    // The dashed form is tried first. On "20240229" it stops at the missing '-', and the compact
    // form then reads all three parts; %n sets used only when the three parts match.
    if (std::sscanf(text, "%4d-%2d-%2d%n", year, month, day, &used) != 3 &&
        std::sscanf(text, "%4d%2d%2d%n", year, month, day, &used) != 3) {
      return refuse("'" + value_.text + "' is not a date (YYYY-MM-DD)");
    }
    const char* rest = text + used;
    if (*rest == 'T' || *rest == ' ') {
      int consumed = 0;
      // consumed is reset after the minutes, after the seconds and after the milliseconds, so it
      // ends at the last part that matched. At least hour and minute must be present.
      const int read = std::sscanf(rest + 1, "%2d:%2d%n:%2d%n.%3d%n", &hour, &minute, &consumed,
                                   &second, &consumed, &milli, &consumed);
      if (read < 2 || hour > 23 || minute > 59 || second > 59) {
        return refuse("'" + value_.text + "' is not a date-time (YYYY-MM-DDTHH:MM:SS)");
      }
      rest += 1 + consumed;
    }
    if (*rest != '\0') return refuse("'" + value_.text + "' is not a date (YYYY-MM-DD)");
    if (!valid_date(*year, *month, *day)) return refuse("'" + value_.text + "': no such date");
    *millisecond = static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 1000 + milli);
    return true;
  }

  bool date() {
    int32_t year = 0, month = 0, day = 0;
    uint32_t millisecond = 0;
    if (!date_parts(&year, &month, &day, &millisecond)) return false;
    // A D field stores only YYYYMMDD, so a value with a time of day is refused rather than losing
    // it.
    if (millisecond != 0) return refuse("a date field holds no time of day");
    if (field_.width != 8) return refuse("a date field is 8 bytes wide");
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    *bytes_ = text;
    return true;
  }

  bool logical() {
    bool truth = false;
    if (value_.kind == ValueKind::kLogical) {
      truth = value_.logical;
    } else if (value_.kind == ValueKind::kText && value_.text.size() >= 1) {
      static const char* const kTrue[] = {"T", "t", "Y", "y", "1", "true", "TRUE", "True"};
      static const char* const kFalse[] = {"F", "f", "N", "n", "0", "false", "FALSE", "False"};
      bool known = false;
      // The || makes truth stop being reassigned once a word matches, so truth stays true only for
      // a kTrue word. A kFalse match leaves it false.
      for (const char* word : kTrue) known = known || (truth = value_.text == word);
      for (const char* word : kFalse) known = known || value_.text == word;
      if (!known) return refuse("'" + value_.text + "' is not a logical (true or false)");
    } else {
      return refuse("the value is not a logical");
    }
    *bytes_ = std::string(field_.width, ' ');
    // Only the first byte carries T or F; the rest of a wider field stays blank.
    if (!bytes_->empty()) (*bytes_)[0] = truth ? 'T' : 'F';
    return true;
  }

  // The block number of a memo the caller has written: the memo itself is
  // the memo file's business, the record only names it.
  bool memo_reference() {
    if (!kind_is(ValueKind::kInteger, "a memo block number")) return false;
    // A block number runs from 1 to UINT32_MAX; 0 is what the decoder reads as null.
    if (value_.integer < 1 || value_.integer > UINT32_MAX) {
      return refuse(std::to_string(value_.integer) + " is not a memo block number");
    }
    // A width-4 field holds the block as little-endian binary. Any other width holds right-aligned
    // digits, so block 42 in a width-10 field is "        42".
    if (field_.width == 4) {
      bytes_->assign(4, '\0');
      tarvex::store_u32le(reinterpret_cast<uint8_t*>(bytes_->data()),
                          static_cast<uint32_t>(value_.integer));
      return true;
    }
    return right_aligned(std::to_string(value_.integer));
  }

  bool fixed_integer() {
    Decimal decimal;
    int64_t number = 0;
    if (!decimal_of_value(&decimal)) return false;
    // The field is signed 32-bit, so the value must pass decimal_integer and then the INT32 range
    // check.
    if (!decimal_integer(decimal, &number) || number < INT32_MIN || number > INT32_MAX) {
      return refuse(decimal_text(decimal) + " is not a 32-bit integer");
    }
    bytes_->assign(4, '\0');
    // The cast keeps the two's-complement bits, so -1 is stored as FF FF FF FF.
    tarvex::store_u32le(reinterpret_cast<uint8_t*>(bytes_->data()), static_cast<uint32_t>(number));
    return true;
  }

  bool currency() {
    Decimal decimal;
    if (!decimal_of_value(&decimal)) return false;
    std::string& fraction = decimal.fraction;
    while (fraction.size() > 4 && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() > 4)
      return refuse(decimal_text(decimal) + " has more than 4 decimal places");
    fraction.append(4 - fraction.size(), '0');
    // Appending the four fraction digits to the whole digits multiplies by 10,000 without
    // rounding. For example, 12.5 gives fraction "5000", digits "125000" and 125000 units.
    Decimal scaled{decimal.negative, decimal.whole + fraction, ""};
    int64_t units = 0;
    if (!decimal_integer(scaled, &units)) return refuse(decimal_text(decimal) + " is too large");
    // The int64 units are stored as their two's-complement bits.
    store_u64(static_cast<uint64_t>(units));
    return true;
  }

  bool date_time() {
    int32_t year = 0, month = 0, day = 0;
    uint32_t millisecond = 0;
    if (!date_parts(&year, &month, &day, &millisecond)) return false;
    // date_parts allows up to 23:59:59.999, but a kDateTime value's millisecond is taken as given,
    // so it is checked here.
    if (millisecond >= kMillisecondsPerDay) return refuse("the time is past midnight");
    bytes_->assign(8, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes_->data());
    // The first four bytes hold the Julian day and the next four the milliseconds since midnight,
    // both little-endian.
    tarvex::store_u32le(p, static_cast<uint32_t>(julian_day(year, month, day)));
    tarvex::store_u32le(p + 4, millisecond);
    return true;
  }

  bool binary_double() {
    double real = value_.real;
    if (value_.kind == ValueKind::kInteger) {
      real = static_cast<double>(value_.integer);
    } else if (value_.kind == ValueKind::kDecimal || value_.kind == ValueKind::kText) {
      char* stop = nullptr;
      real = std::strtod(value_.text.c_str(), &stop);
      // strtod must use the whole text: an empty text or trailing characters are refused.
      if (value_.text.empty() || *stop != '\0') {
        return refuse("'" + value_.text + "' is not a number");
      }
    } else if (value_.kind != ValueKind::kDouble) {
      return refuse("the value is not a number");
    }
    uint64_t bits = 0;
    // memcpy copies the IEEE bit pattern without type punning through pointers.
    std::memcpy(&bits, &real, sizeof bits);
    store_u64(bits);
    return true;
  }

  // Writes 8 little-endian bytes, the low 32 bits first.
  void store_u64(uint64_t bits) {
    bytes_->assign(8, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes_->data());
    tarvex::store_u32le(p, static_cast<uint32_t>(bits));
    tarvex::store_u32le(p + 4, static_cast<uint32_t>(bits >> 32));
  }

  const FieldLayout& field_;
  const Value& value_;
  TextCodec& codec_;
  std::string* bytes_;
  std::string* error_;
};

// Bit k is bit k % 8 of byte k / 8 of the null-flags field. For example, bit 10 is mask 0x04 in
// byte 1. A field without that bit, or a table without the field, is left alone.
void set_bit(const TableLayout& table, int32_t bit, bool on, std::string* record) {
  if (bit < 0 || table.null_flags_field < 0) return;
  const FieldLayout& flags = table.fields[static_cast<size_t>(table.null_flags_field)];
  const uint32_t at = flags.offset + static_cast<uint32_t>(bit) / 8;
  // Bits past the flags field or past the record are ignored rather than written.
  if (static_cast<uint32_t>(bit) / 8 >= flags.width || at >= record->size()) return;
  const auto mask = static_cast<char>(1 << (bit % 8));
  (*record)[at] = static_cast<char>(on ? (*record)[at] | mask : (*record)[at] & ~mask);
}

}  // namespace

bool encode_field(const TableLayout& table, size_t index, const Value& value, TextCodec& codec,
                  std::string* record, std::string* error) {
  error->clear();
  const FieldLayout& field = table.fields.at(index);
  // Written so that offset + width cannot overflow: the offset is tested first, then the space
  // left after it.
  if (field.offset > record->size() || record->size() - field.offset < field.width) {
    *error = "field " + field.name + ": the record ends before the field";
    return false;
  }
  // In tables with field flags, a blank binary field cannot be told from zero, so null is accepted
  // only where a null bit can mark it.
  if (value.kind == ValueKind::kNull && field.null_bit < 0 && table.field_flags &&
      std::strchr("IYTB+", field.type) != nullptr) {
    *error = "field " + field.name + " cannot be null (it is not marked nullable)";
    return false;
  }
  std::string bytes;
  // Bytes are built into a local string first, so a refused value leaves *record unchanged.
  if (!Encoder(field, value, codec, &bytes, error).run()) return false;
  record->replace(field.offset, field.width, bytes);
  // The null bit is set for null and cleared for any other value, so a write also undoes an
  // earlier null.
  set_bit(table, field.null_bit, value.kind == ValueKind::kNull, record);
  // Every value written here fills its field, so a V field's length bit
  // says "full width".
  set_bit(table, field.length_bit, false, record);
  return true;
}

}  // namespace tarvex_values
