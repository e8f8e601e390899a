// Typed field values: what the bytes of one field of a record mean, and the
// bytes a value becomes. One place for every field type a table may hold:
//
//   TYPE  BYTES                                   VALUE
//   C     text in the table's code page, padded   text (trailing blanks and NULs dropped)
//   N, F  ASCII number, right-aligned             integer, or exact decimal (as text)
//   D     YYYYMMDD                                date; blanks or zeros: null
//   L     T t Y y / F f N n / ? or blank          logical / null
//   M G P memo block number: 10 ASCII digits, or  integer (the block), blank or 0: null
//         (width 4) little-endian 32-bit
//   I, +  little-endian signed 32-bit             integer
//   Y     little-endian signed 64-bit / 10,000    decimal with four places
//   T     little-endian 32-bit Julian day, then   date-time; day 0 or blanks: null
//         32-bit milliseconds since midnight
//   B     width 8: little-endian IEEE double;     double; otherwise a memo block as M
//         otherwise a memo block number
//   V     text; when its length bit is set, the   text
//         last byte holds the length used
//   Q     bytes, length as for V                  bytes
//   0     the null flags (one bit per nullable    bytes
//         field, one per V/Q field), "_NullFlags"
//
// The null flags: walking the fields in order, a V or Q field takes the next
// bit as its length bit, then a field whose flags (descriptor byte 18 in the
// tables that use them) hold 0x02 takes the next bit as its null bit; bit k
// is bit k % 8 of byte k / 8 of the 0 field. A set null bit makes the value
// null whatever the bytes say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text_codec.h"

namespace tarvex_values {

enum class ValueKind {
  kNull,
  kText,
  kInteger,
  kDecimal,
  kDouble,
  kDate,
  kDateTime,
  kLogical,
  kBytes
};

struct Value {
  ValueKind kind = ValueKind::kNull;
  std::string text;  // kText: UTF-8; kDecimal: "-12.3400"; kBytes: the bytes
  int64_t integer = 0;
  double real = 0;
  bool logical = false;
  int32_t year = 0, month = 0, day = 0;  // kDate, kDateTime
  uint32_t millisecond = 0;              // kDateTime: of the day
};

constexpr uint8_t kFieldNullable = 0x02;
constexpr uint8_t kFieldBinary = 0x04;

struct FieldLayout {
  std::string name;
  char type = 'C';
  uint32_t width = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;  // in the record; the deletion flag is offset 0
  uint8_t flags = 0;    // descriptor byte 18 where the table uses it, else 0
  int32_t null_bit = -1;
  int32_t length_bit = -1;
};

struct TableLayout {
  std::vector<FieldLayout> fields;
  // Tables whose B is a double and whose descriptor byte 18 holds flags
  // (version bytes 0x30, 0x31 and 0x32).
  bool field_flags = false;
  int32_t null_flags_field = -1;  // index of the 0 field, or -1
};

// True for version bytes whose tables carry field flags and B as a double.
bool version_has_field_flags(uint8_t version);
// Finds the 0 field and gives every field its null and length bits.
void assign_null_bits(TableLayout* table);

// Whether the field names a memo block rather than holding its value.
bool is_memo_reference(const TableLayout& table, const FieldLayout& field);

// The value of field `index` of `record` (the whole record image). False,
// with *error naming the field and what is wrong, when the bytes are not a
// value of the field's type; *value is then null.
bool decode_field(const TableLayout& table, size_t index, std::string_view record, TextCodec& codec,
                  Value* value, std::string* error);

// Stores `value` into field `index` of *record (and its null bit). A kText
// value is read as the field's type reads text: "12.50", "2024-02-29",
// "2024-02-29T13:05:00.250", "true"/"T"/"Y"/"1". False, with *error naming
// the field and why, when the value does not fit; *record is then unchanged.
// A memo reference field takes the block number (kInteger) of a memo the
// caller has written to the memo file.
bool encode_field(const TableLayout& table, size_t index, const Value& value, TextCodec& codec,
                  std::string* record, std::string* error);

// "2024-02-29", "2024-02-29T13:05:00.250" (milliseconds only when not 0).
std::string iso_text(const Value& value);
// True when a double reads back the same decimal digits, so that JSON may
// carry the decimal as a number (up to 15 significant digits).
bool decimal_fits_double(const std::string& decimal);

}  // namespace tarvex_values
