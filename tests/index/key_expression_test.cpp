// Key expressions: the compiler's parts and statuses for every form of the
// grammar, and the exact key bytes built from records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/builtin_routines.h"
#include "index/index_test_util.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// Record layout (offsets after the delete flag): SSN 0, LNAME 9, FNAME 25,
// SALARY 41, HIRED 51, WIDE 59, LONGFIELDN 129, F1..F11 133..143.
const std::vector<FieldSpec> kFields = {
    {"SSN", 'C', 9},   {"LNAME", 'C', 16}, {"FNAME", 'C', 16},     {"SALARY", 'N', 10},
    {"HIRED", 'D', 8}, {"WIDE", 'C', 70},  {"LONGFIELDN", 'C', 4}, {"F1", 'C', 1},
    {"F2", 'C', 1},    {"F3", 'C', 1},     {"F4", 'C', 1},         {"F5", 'C', 1},
    {"F6", 'C', 1},    {"F7", 'C', 1},     {"F8", 'C', 1},         {"F9", 'C', 1},
    {"F10", 'C', 1},   {"F11", 'C', 1},
};

// One 4-byte key-part entry of the header: type, length and a little-endian offset from after the
// delete flag.
struct Part {
  uint8_t type;
  uint8_t length;
  uint16_t offset;
  bool operator==(const Part&) const = default;
};

// Lets gtest print parts when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Part& p) {
  return out << "{" << int(p.type) << "," << int(p.length) << "," << p.offset << "}";
}

// Reads as many 4-byte entries from kOffKeyParts as the header's part count gives.
std::vector<Part> parts_of(const IndexControlBlock* icb) {
  std::vector<Part> parts;
  for (uint32_t i = 0; i < part_count(icb); ++i) {
    const uint8_t* p = icb->header + ix3::kOffKeyParts + 4 * i;
    parts.push_back({p[0], p[1], ix3::load_u16le(p + 2)});
  }
  return parts;
}

// Joins `times` copies with "+", e.g. ("F1", 3) gives "F1+F1+F1"; a count of 1 or less gives the
// item alone.
std::string repeat_joined(const std::string& item, int times) {
  std::string text = item;
  for (int i = 1; i < times; ++i) text += "+" + item;
  return text;
}

TEST(KeyExpressionTest, CompilesEveryFormToItsPartsOrStatus) {
  // An upper-cased character part is marked by setting the high bit of its type 'C'.
  const uint8_t U = 'C' | 0x80;
  struct Case {
    std::string expression;
    uint32_t sort;
    int32_t status;
    std::vector<Part> parts;
    uint32_t key_length;
  } cases[] = {
      {"substr(lname,1,4)+substr(ssn,6,4)", 1, 0, {{'C', 4, 9}, {'C', 4, 5}}, 8},
      {"UPPER(LNAME)+FNAME", 1, 0, {{U, 16, 9}, {'C', 16, 25}}, 32},
      {"UPPER(SUBSTR(LNAME,2,3))+SSN", 1, 0, {{U, 3, 10}, {'C', 9, 0}}, 12},
      {"UPPER(UPPER(LNAME))+(FNAME)", 1, 0, {{U, 16, 9}, {'C', 16, 25}}, 32},
      {"UPPER(HIRED)", 1, 0, {{'D', 8, 51}}, 8},  // only 'C' parts are marked
      {"UPPER(LNAME", 1, 0, {{U, 16, 9}}, 16},
      {"LNAME+", 1, 0, {{'C', 16, 9}}, 16},       // the text ends after "+"
      {"LNAME FNAME", 1, 0, {{'C', 16, 9}}, 16},  // the rest is ignored
      {"LNAME+LNAME", 1, 0, {{'C', 16, 9}, {'C', 16, 9}}, 32},
      {"(LNAME", 1, 0, {{'C', 16, 9}}, 16},
      {"(LNAME FNAME", 1, TX_EXPRESSION_SYNTAX, {{'C', 16, 9}}, 0},
      {"SUBSTR( LNAME ,1 , 4 )", 1, 0, {{'C', 4, 9}}, 4},
      {"SUBSTR(WIDE,61,10)", 1, 0, {{'C', 10, 119}}, 10},  // a part of a wide field
      {"SUBSTR(LNAME,13,4)", 1, 0, {{'C', 4, 21}}, 4},     // up to the field's end
      {"SUBSTR(LNAME,0,4)", 1, TX_BAD_SUBSTR, {}, 0},
      {"SUBSTR(LNAME,1,0)", 1, TX_BAD_SUBSTR, {}, 0},
      {"SUBSTR(LNAME,-1,4)", 1, TX_BAD_SUBSTR, {}, 0},
      {"SUBSTR(LNAME,1,4", 1, TX_BAD_SUBSTR, {}, 0},
      {"SUBSTR(LNAME     ,1,4)", 1, TX_BAD_SUBSTR, {}, 0},  // comma beyond 5 characters
      {"SUBSTR(LNAME,1;4)", 1, TX_BAD_SUBSTR, {}, 0},
      {"SUBSTR(LNAME,15,4)", 1, TX_SUBSTR_BEYOND_FIELD, {}, 0},
      {"SUBSTR(1,2,3)", 1, TX_EXPRESSION_SYNTAX, {}, 0},
      {"SALARY", 5, 0, {{'N', 4, 41}}, 4},
      {"SALARY", 3, 0, {{'N', 2, 41}}, 2},
      {"SALARY", 1, 0, {{'N', 10, 41}}, 10},
      {"SALARY+SSN", 5, TX_TOO_MANY_PARTS, {{'N', 4, 41}}, 0},
      {"SUBSTR(SALARY,1,4)", 6, TX_BAD_SUBSTR, {}, 0},
      {"", 1, TX_EMPTY_EXPRESSION, {}, 0},
      {"  \t ", 1, TX_EMPTY_EXPRESSION, {}, 0},
      {"LONGFIELDNX", 1, TX_EXPRESSION_NAME_TOO_LONG, {}, 0},
      {"LONGFIELDN", 1, 0, {{'C', 4, 129}}, 4},
      {"NOSUCH", 1, TX_UNKNOWN_NAME, {}, 0},
      {"LNAME+NOSUCH", 1, TX_UNKNOWN_NAME, {{'C', 16, 9}}, 0},
      {"1+LNAME", 1, TX_UNKNOWN_NAME, {}, 0},
      {"-LNAME", 1, TX_UNKNOWN_NAME, {}, 0},
      {"'LNAME'", 1, TX_UNKNOWN_NAME, {}, 0},
      {"WIDE", 1, TX_BAD_KEY_LENGTH, {}, 0},
      {repeat_joined("F1", 16), 1, 0, std::vector<Part>(16, {'C', 1, 133}), 16},
      {repeat_joined("F1", 17), 1, TX_TOO_MANY_PARTS, std::vector<Part>(16, {'C', 1, 133}), 0},
  };
  // One fake data file serves every case, but each case compiles into a fresh zeroed control block
  // so no parts carry over.
  FakeDataFile data(kFields);
  for (const Case& c : cases) {
    auto icb = creation_image(c.expression, c.sort);
    uint32_t length = 0;
    EXPECT_EQ(c.status, builtin_key_compile_routine(data.dcb(), icb.get(), &length))
        << c.expression;
    EXPECT_EQ(c.parts, parts_of(icb.get())) << c.expression;
    EXPECT_EQ(c.key_length, length) << c.expression;
  }
}

TEST(KeyExpressionTest, SymbolTableHoldsSixteenFields) {
  // Sixteen distinct fields make sixteen parts; a name after the complete
  // expression is still looked up, and a seventeenth distinct one overflows
  // the symbol table although no part would be made of it.
  FakeDataFile data(kFields);
  // Sixteen distinct names: SSN, LNAME, FNAME, SALARY, HIRED, LONGFIELDN and F1 to F10.
  const std::string sixteen =
      "SSN+LNAME+FNAME+SALARY+HIRED+LONGFIELDN+F1+F2+F3+F4+F5+F6+F7+F8+F9+F10";
  struct Case {
    std::string expression;
    int32_t status;
  } cases[] = {{sixteen, 0}, {sixteen + " SSN", 0}, {sixteen + " F11", TX_TOO_MANY_PARTS}};
  for (const Case& c : cases) {
    auto icb = creation_image(c.expression, 1);
    uint32_t length = 0;
    EXPECT_EQ(c.status, builtin_key_compile_routine(data.dcb(), icb.get(), &length))
        << c.expression;
    EXPECT_EQ(16u, part_count(icb.get())) << c.expression;
  }
}

TEST(KeyExpressionTest, IntegerPartKeepsTheFieldWidthInTheNextSlot) {
  FakeDataFile data(kFields);
  auto icb = creation_image("SALARY", 6);
  uint32_t length = 0;
  ASSERT_EQ(0, builtin_key_compile_routine(data.dcb(), icb.get(), &length));
  EXPECT_EQ(1u, part_count(icb.get()));
  // The slot after the single integer part holds SALARY's width of 10 as a 32-bit value.
  EXPECT_EQ(10u, header_u32(icb.get(), ix3::kOffKeyParts + 4));
}

TEST(KeyExpressionTest, NoDataFileIs8601) {
  FakeDataFile data(kFields);
  auto icb = creation_image("LNAME", 1);
  // A data handle of -1 means no data file, which is refused even though a data control block is
  // passed.
  icb->head.per_kind = -1;
  uint32_t length = 0;
  EXPECT_EQ(TX_NO_DATA_FILE, builtin_key_compile_routine(data.dcb(), icb.get(), &length));
}

// Keys built from one record.
class KeyBuildTest : public EngineTest {
 protected:
  // Compiles `expression` and builds the key of the record held in record_.
  std::string key_of(const std::string& expression, uint32_t flags, int32_t* status = nullptr) {
    // Compiles as creation does, including the 2 bytes that duplicates add, and builds into a
    // buffer filled with 0xAA so any byte left unwritten shows in the result; the key length must
    // stay within the 64-byte buffer.
    FakeDataFile data(kFields);
    auto icb = creation_image(expression, flags);
    uint32_t length = 0;
    EXPECT_EQ(0, builtin_key_compile_routine(data.dcb(), icb.get(), &length)) << expression;
    if ((flags & TX_KEY_DUPLICATES) != 0) length += 2;
    ix3::store_u32le(icb->header + ix3::kOffKeyLength, length);
    uint8_t key[64];
    std::memset(key, 0xAA, sizeof key);
    uint32_t reported_length = 0, reported_flags = 0;
    const int32_t result =
        builtin_build_key(icb.get(), record_, key, &reported_length, &reported_flags);
    if (status != nullptr) {
      *status = result;
    } else {
      EXPECT_EQ(0, result) << expression;
    }
    // The builder must report the stored key length and the flags unchanged.
    EXPECT_EQ(length, reported_length);
    EXPECT_EQ(flags, reported_flags);
    return std::string(reinterpret_cast<char*>(key), length);
  }

  void put(uint32_t offset, const std::string& text) {
    // The +1 skips the delete flag, so offsets match the record layout above.
    std::memcpy(record_ + 1 + offset, text.data(), text.size());
  }

  void SetUp() override {
    EngineTest::SetUp();
    std::memset(record_, ' ', sizeof record_);
    put(0, "123456789");
    put(9, "smith");
    put(25, "John");
    put(41, "   1234.56");
    put(51, "20260115");
  }

  // The record is 145 bytes: the delete flag plus 144 bytes of data, ending with F11 at 143.
  uint8_t record_[145];
};

TEST_F(KeyBuildTest, CopiesAndUpperCasesParts) {
  EXPECT_EQ("smit6789", key_of("SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 1));
  EXPECT_EQ("SMITH           John            ", key_of("UPPER(LNAME)+FNAME", 1));
  EXPECT_EQ("   1234.5620260115", key_of("SALARY+HIRED", 1));
  // With duplicates, two zero bytes follow the 4 key bytes.
  EXPECT_EQ(std::string("smit\0\0", 6), key_of("SUBSTR(LNAME,1,4)", 1 | TX_KEY_DUPLICATES));
  put(9, std::string("ab\0cd", 5));  // upper-casing stops at a NUL, zeros follow
  // The bytes from the NUL on come out as zeros, so "cd" and the padding are lost.
  EXPECT_EQ("AB" + std::string(14, '\0'), key_of("UPPER(LNAME)", 1));
}

TEST_F(KeyBuildTest, IntegerSortsConvertTheNumber) {
  struct Case {
    const char* text;
    uint32_t sort;
    std::string key;
  } cases[] = {
      {"   1234.56", 5, std::string("\xD2\x04\x00\x00", 4)},
      {"   1234.56", 6, std::string("\xD2\x04\x00\x00", 4)},
      {"   1234.56", 3, std::string("\xD2\x04", 2)},
      {"  -1234.99", 5, std::string("\x2E\xFB\xFF\xFF", 4)},
      {"     65537", 4, std::string("\x01\x00", 2)},  // the low 16 bits
      {"    +70000", 3, std::string("\x70\x11", 2)},
      {"          ", 5, std::string("\x00\x00\x00\x00", 4)},
      {"4294967297", 6, std::string("\x01\x00\x00\x00", 4)},  // computed in 32 bits
  };
  for (const Case& c : cases) {
    put(41, c.text);
    EXPECT_EQ(c.key, key_of("SALARY", c.sort)) << c.text << " sort " << c.sort;
  }
  put(41, "   1234.56");
  EXPECT_EQ(std::string("\xD2\x04\x00\x00\x00\x00", 6), key_of("SALARY", 5 | TX_KEY_DUPLICATES));
  // Sort 1 copies the field text unconverted.
  EXPECT_EQ("   1234.56", key_of("SALARY", 1));
}

TEST_F(KeyBuildTest, SkipByteReportsTheRecordWithItsKey) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  record_[0] = '*';
  int32_t status = 0;
  // A skipped record still gets its key built, so the caller receives both the key and the status.
  EXPECT_EQ("smit", key_of("SUBSTR(LNAME,1,4)", 1, &status));
  EXPECT_EQ(TX_RECORD_SKIPPED, status);
  record_[0] = ' ';
  EXPECT_EQ("smit", key_of("SUBSTR(LNAME,1,4)", 1, &status));
  EXPECT_EQ(0, status);
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, 0));
  // A record starting with byte 0 is not skipped when the skip byte is 0.
  record_[0] = 0;  // a skip byte of 0 skips nothing
  EXPECT_EQ("smit", key_of("SUBSTR(LNAME,1,4)", 1, &status));
  EXPECT_EQ(0, status);
}

}  // namespace
}  // namespace tarvex::test
