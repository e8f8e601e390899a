// Typed field values: decoding each field type's bytes, and encoding values
// back into them.
#include "field_value.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tarvex_values {
namespace {

// A value as one line, for comparing against the table below.
std::string shown(const Value& value) {
  char real[40];
  switch (value.kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kText:
      return "text:" + value.text;
    case ValueKind::kInteger:
      return "int:" + std::to_string(value.integer);
    case ValueKind::kDecimal:
      return "dec:" + value.text;
    case ValueKind::kDouble:
      // %.17g prints enough significant digits to tell any two doubles apart, so rows can compare
      // doubles as exact text.
      std::snprintf(real, sizeof real, "double:%.17g", value.real);
      return real;
    case ValueKind::kDate:
    case ValueKind::kDateTime:
      return "date:" + iso_text(value);
    case ValueKind::kLogical:
      return value.logical ? "true" : "false";
    case ValueKind::kBytes:
      return "bytes:" + std::to_string(value.text.size());
  }
  // Reached only for a kind value that matches none of the enumerators.
  return "?";
}

// Builds a layout with one field named AMOUNT at record offset 1 with no flags; byte 0 is left for
// the space each test prepends to the field bytes. Null and length bits are assigned only after
// the field list is complete.
TableLayout one_field(char type, uint32_t width, uint32_t decimals, bool field_flags) {
  TableLayout table;
  table.field_flags = field_flags;
  table.fields.push_back({"AMOUNT", type, width, decimals, 1, 0});
  assign_null_bits(&table);
  return table;
}

// One decoding case; rows marked canonical also feed the round-trip test, so only bytes a writer
// would produce may be marked.
struct DecodeCase {
  char type;
  uint32_t width;
  uint32_t decimals;
  bool field_flags;
  std::string bytes;
  const char* expected;    // shown(value), or "error"
  bool canonical = false;  // the bytes a writer of the value makes
};

// The same letter decodes differently with field_flags: 'M' and 'B' read text digits without it
// and binary numbers with it. Blanks, all-star overflow, zero dates and zero memo blocks read as
// null; 2023-02-29 fails because 2023 is not a leap year. The 22-digit number stays a decimal
// since it exceeds the largest 64-bit integer, 9223372036854775807.
const DecodeCase kDecodeCases[] = {
    {'C', 6, 0, false, "ab c  ", "text:ab c", true},
    {'C', 4, 0, false, std::string("ab\0\0", 4), "text:ab"},
    {'C', 3, 0, false, "   ", "text:", true},
    {'N', 5, 0, false, "   42", "int:42", true},
    {'N', 6, 0, false, "  -007", "int:-7"},
    {'N', 8, 2, false, "  -12.50", "dec:-12.50", true},
    {'N', 6, 2, false, "  0.00", "dec:0.00", true},
    {'N', 5, 0, false, "     ", "null"},
    {'N', 5, 0, false, "*****", "null"},
    {'N', 4, 1, false, " 7,5", "dec:7.5"},
    {'N', 22, 0, false, "  12345678901234567890", "dec:12345678901234567890", true},
    {'N', 5, 0, false, " 4x2 ", "error"},
    {'F', 10, 0, false, " 1.5E+03  ", "double:1500"},
    {'D', 8, 0, false, "20240229", "date:2024-02-29", true},
    {'D', 8, 0, false, "        ", "null"},
    {'D', 8, 0, false, "00000000", "null"},
    {'D', 8, 0, false, "20230229", "error"},
    {'D', 8, 0, false, "2024-2-1", "error"},
    {'L', 1, 0, false, "T", "true", true},
    {'L', 1, 0, false, "y", "true"},
    {'L', 1, 0, false, "F", "false", true},
    {'L', 1, 0, false, "n", "false"},
    {'L', 1, 0, false, "?", "null"},
    {'L', 1, 0, false, " ", "null"},
    {'L', 1, 0, false, "X", "error"},
    {'M', 10, 0, false, "        12", "int:12", true},
    {'M', 10, 0, false, "          ", "null"},
    {'M', 10, 0, false, "         0", "null"},
    {'M', 10, 0, false, "      1x  ", "error"},
    {'M', 4, 0, true, std::string("\x08\x00\x00\x00", 4), "int:8", true},
    {'I', 4, 0, true, std::string("\xFE\xFF\xFF\xFF", 4), "int:-2", true},
    {'+', 4, 0, true, std::string("\x10\x27\x00\x00", 4), "int:10000"},
    {'I', 3, 0, true, std::string("\x01\x00\x00", 3), "error"},
    {'Y', 8, 4, true, std::string("\x08\xE2\x01\x00\x00\x00\x00\x00", 8), "dec:12.3400", true},
    {'Y', 8, 4, true, std::string("\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), "dec:-0.0005", true},
    // Julian day 2460370 is 2024-02-29; 47100250 ms is 13:05:00.250.
    {'T', 8, 0, true, std::string("\xD2\x8A\x25\x00\x5A\xB1\xCE\x02", 8),
     "date:2024-02-29T13:05:00.250", true},
    {'T', 8, 0, true, std::string(8, '\0'), "null"},
    {'T', 8, 0, true, std::string("\xD2\x8A\x25\x00\x00\x5C\x26\x05", 8), "error"},
    {'B', 8, 0, true, std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), "double:1.5", true},
    {'B', 10, 0, false, "         3", "int:3", true},
    {'0', 1, 0, true, std::string("\x00", 1), "bytes:1"},
};

// Each field is decoded from a record made of one space and its bytes, matching the offset
// one_field gives it.
TEST(FieldValues, DecodeEachType) {
  TextCodec codec;
  std::string error;
  ASSERT_TRUE(codec.open("CP1252", &error));
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.bytes + "'");
    const TableLayout table = one_field(c.type, c.width, c.decimals, c.field_flags);
    Value value;
    const bool ok = decode_field(table, 0, " " + c.bytes, codec, &value, &error);
    // A failing decode must name the field in its error and leave the value null, not half-filled.
    if (std::string(c.expected) == "error") {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("field AMOUNT"), std::string::npos) << error;
      EXPECT_EQ(value.kind, ValueKind::kNull);
    } else {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(shown(value), c.expected);
    }
  }
}

// What decodes from canonical bytes encodes back to the same bytes.
TEST(FieldValues, EncodeGivesBackCanonicalBytes) {
  TextCodec codec;
  std::string error;
  ASSERT_TRUE(codec.open("CP1252", &error));
  for (const DecodeCase& c : kDecodeCases) {
    if (!c.canonical) continue;
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.bytes + "'");
    const TableLayout table = one_field(c.type, c.width, c.decimals, c.field_flags);
    const std::string record = " " + c.bytes;
    Value value;
    ASSERT_TRUE(decode_field(table, 0, record, codec, &value, &error)) << error;
    // The record starts filled with '#', so any field byte the encoder fails to write shows up in
    // the comparison; byte 0 is not compared.
    std::string written(record.size(), '#');
    ASSERT_TRUE(encode_field(table, 0, value, codec, &written, &error)) << error;
    EXPECT_EQ(written.substr(1), c.bytes);
  }
}

// One encoding case from text; bytes holds the expected field bytes when fits is true, and
// otherwise a piece of the expected error message.
struct EncodeCase {
  char type;
  uint32_t width;
  uint32_t decimals;
  const char* text;
  std::string bytes;  // expected, or the part of the error expected
  bool fits;
};

// Widths count code-page bytes: Zürich is seven UTF-8 bytes but six in CP1252, so width 5 is
// refused with 'needs 6 bytes'. Numbers are right-aligned and padded to the stated decimals, as
// 12.5 becomes '   12.50'; extra decimals are refused rather than rounded. 3000000000 exceeds
// 2147483647, the largest 32-bit signed integer.
const EncodeCase kEncodeCases[] = {
    {'C', 6, 0, "Z\xC3\xBCrich", "Z\xFCrich", true},
    {'C', 5, 0, "Z\xC3\xBCrich", "needs 6 bytes", false},
    {'C', 5, 0, "\xE2\x82\xAC\xE2\x84\xA2\xC4\x80", "cannot be written in code page CP1252", false},
    {'N', 8, 2, "12.5", "   12.50", true},
    {'N', 8, 2, "-0.5", "   -0.50", true},
    {'N', 8, 2, "1.255", "more than 2 decimal places", false},
    {'N', 4, 0, "12345", "needs 5 characters", false},
    {'N', 4, 0, "1e3", "not a number", false},
    {'D', 8, 0, "2024-02-29", "20240229", true},
    {'D', 8, 0, "2023-02-29", "no such date", false},
    {'L', 1, 0, "true", "T", true},
    {'L', 1, 0, "maybe", "not a logical", false},
    {'I', 4, 0, "-2", std::string("\xFE\xFF\xFF\xFF", 4), true},
    {'I', 4, 0, "3000000000", "not a 32-bit integer", false},
    {'Y', 8, 4, "12.34", std::string("\x08\xE2\x01\x00\x00\x00\x00\x00", 8), true},
    {'Y', 8, 4, "0.00001", "more than 4 decimal places", false},
    {'T', 8, 0, "2024-02-29T13:05:00.250", std::string("\xD2\x8A\x25\x00\x5A\xB1\xCE\x02", 8),
     true},
    {'T', 8, 0, "2024-02-29T25:00", "not a date-time", false},
    {'B', 8, 0, "1.5", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), true},
};

TEST(FieldValues, EncodeTextOrRefuseNamingTheField) {
  TextCodec codec;
  std::string error;
  ASSERT_TRUE(codec.open("CP1252", &error));
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.text + "'");
    // field_flags is on for every row, so 'I', 'Y', 'T' and 'B' take their binary forms.
    const TableLayout table = one_field(c.type, c.width, c.decimals, true);
    Value value;
    value.kind = ValueKind::kText;
    value.text = c.text;
    const std::string before = " " + std::string(c.width, '#');
    std::string record = before;
    const bool ok = encode_field(table, 0, value, codec, &record, &error);
    EXPECT_EQ(ok, c.fits) << error;
    if (c.fits) {
      EXPECT_EQ(record.substr(1), c.bytes);
    } else {
      // A refused value must leave the whole record untouched, so the encoder may not write part
      // of a field before failing.
      EXPECT_EQ(record, before);
      EXPECT_NE(error.find("field AMOUNT"), std::string::npos) << error;
      EXPECT_NE(error.find(c.bytes), std::string::npos) << error;
    }
  }
}

// Null and length bits: V takes a bit for its length, then each nullable
// field one for null, in field order.
TEST(FieldValues, NullFlagsDecideNullAndVariableLength) {
  TableLayout table;
  table.field_flags = true;
  // Record layout: byte 0 a space, NAME bytes 1 to 6, COUNT 7 to 10, PLAIN 11 to 14, and the flags
  // byte at 15.
  table.fields = {{"NAME", 'V', 6, 0, 1, kFieldNullable},
                  {"COUNT", 'I', 4, 0, 7, kFieldNullable},
                  {"PLAIN", 'I', 4, 0, 11, 0},
                  {"_NullFlags", '0', 1, 0, 15, 0}};
  assign_null_bits(&table);
  // The V field takes bit 0 for its length before its null bit 1; COUNT gets bit 2, the
  // non-nullable PLAIN gets -1, and the flags field is recorded as index 3.
  EXPECT_EQ(table.fields[0].length_bit, 0);
  EXPECT_EQ(table.fields[0].null_bit, 1);
  EXPECT_EQ(table.fields[1].null_bit, 2);
  EXPECT_EQ(table.fields[2].null_bit, -1);
  EXPECT_EQ(table.null_flags_field, 3);

  TextCodec codec;
  std::string error;
  ASSERT_TRUE(codec.open("CP1252", &error));
  const std::string ints = std::string("\x05\x00\x00\x00\x06\x00\x00\x00", 8);
  struct {
    char flags;
    const char* name;
    const char* count;
  } cases[] = {
      {0x00, "text:abc  x", "int:5"},
      {0x01, "text:abc", "int:5"},  // last byte 3: three bytes used
      {0x02, "null", "int:5"},
      {0x04, "text:abc  x", "null"},
  };
  for (const auto& c : cases) {
    std::string fixed = " abc  x" + ints + std::string(1, c.flags);
    // With the length bit set, the last byte of NAME (offset 6) gives its used length, here 3, so
    // the value reads as 'abc'.
    if (c.flags == 0x01) fixed[6] = '\x03';
    Value value;
    ASSERT_TRUE(decode_field(table, 0, fixed, codec, &value, &error)) << error;
    EXPECT_EQ(shown(value), c.name) << int(c.flags);
    ASSERT_TRUE(decode_field(table, 1, fixed, codec, &value, &error)) << error;
    EXPECT_EQ(shown(value), c.count) << int(c.flags);
  }

  std::string record = " abc  x" + ints + std::string(1, '\0');
  // Writing a null Value into COUNT sets its null bit 2 in the flags byte, giving 0x04.
  ASSERT_TRUE(encode_field(table, 1, Value{}, codec, &record, &error)) << error;
  EXPECT_EQ(record.back(), '\x04');
  // PLAIN has no null bit, so a null is refused and the error names it.
  EXPECT_FALSE(encode_field(table, 2, Value{}, codec, &record, &error));
  EXPECT_NE(error.find("field PLAIN"), std::string::npos) << error;
}

TEST(FieldValues, DecimalsThatADoubleKeeps) {
  EXPECT_TRUE(decimal_fits_double("-12.50"));
  // Leading zeros do not count: this has 15 significant digits and fits, while the 16 digits in
  // the next two rows do not.
  EXPECT_TRUE(decimal_fits_double("0.000123456789012345"));
  EXPECT_TRUE(decimal_fits_double("123456789012345"));
  EXPECT_FALSE(decimal_fits_double("1234567890123456"));
  EXPECT_FALSE(decimal_fits_double("12345678901234.56"));
}

}  // namespace
}  // namespace tarvex_values
