// The records that entries 1 and 9 generate, and entry 9's salary order.
#include "scenarios/employee_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scenarios/salary_order.h"

namespace tq9wdemo {
namespace {

// Copies record_length bytes of the current record buffer into a string.
std::string RecordOf(EmployeeRecords& records) {
  return std::string(reinterpret_cast<const char*>(records.record()), records.record_length());
}

std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

TEST(EmployeeRecordsTest, FieldListsHoldNameTypeLengthAndDecimalsOnly) {
  EmployeeRecords hired(EmployeeRecords::Kind::kHired);
  EmployeeRecords salary(EmployeeRecords::Kind::kSalary);
  // Builds a 32-byte field descriptor: the name zero-padded from byte 0, the type at byte 11, the
  // length at 16, the decimals at 17, and every other byte zero.
  auto descriptor = [](const char* name, char type, int length, int decimals) {
    std::string bytes(32, '\0');
    std::memcpy(bytes.data(), name, std::strlen(name));
    bytes[11] = type;
    bytes[16] = static_cast<char>(length);
    bytes[17] = static_cast<char>(decimals);
    return bytes;
  };
  const std::string common = descriptor("SSN", 'C', 9, 0) + descriptor("LNAME", 'C', 16, 0) +
                             descriptor("FNAME", 'C', 16, 0);
  EXPECT_EQ(common + descriptor("HIRED", 'D', 8, 0) + descriptor("DEPT", 'C', 6, 0),
            Bytes(hired.fields(), 160));
  EXPECT_EQ(common + descriptor("SALARY", 'N', 10, 2) + descriptor("DEPT", 'C', 6, 0),
            Bytes(salary.fields(), 160));
}

TEST(EmployeeRecordsTest, TemplatesAreTheDocumentedBytes) {
  EmployeeRecords hired(EmployeeRecords::Kind::kHired);
  EmployeeRecords salary(EmployeeRecords::Kind::kSalary);
  // A record is a flag byte, a 9-character SSN, two 16-byte names, an 8-byte date or 10-character
  // salary, and a 6-byte department.
  const std::string names =
      std::string("0000LastNameNum\0", 16) + std::string("YourFirstName\0\0\0", 16);
  EXPECT_EQ(std::string(" 465990001") + names + "19950527" + std::string("MIS\0\0\0", 6),
            RecordOf(hired));
  EXPECT_EQ(std::string(" 465990000") + names + "      1.00" + std::string("MIS\0\0\0", 6),
            RecordOf(salary));
}

TEST(EmployeeRecordsTest, CountersNumberTheRecordsAndWrapAfter9999) {
  EmployeeRecords records(EmployeeRecords::Kind::kHired);
  // Bytes 1 to 24 are the SSN and the first 15 bytes of LNAME.
  auto ssn_and_last_name = [&records] { return RecordOf(records).substr(1, 24); };
  struct Expected {
    int ordinal;
    const char* ssn_and_last_name;
  };
  const Expected expected[] = {
      {1, "4659900010000LastNameNum"},     {2, "4659900020000LastNameNum"},
      {9999, "4659999990000LastNameNum"},  {10000, "4659900000001LastNameNum"},
      {10001, "4659900010001LastNameNum"}, {19999, "4659999990001LastNameNum"},
      {20000, "4659900000002LastNameNum"}, {20001, "4659900010002LastNameNum"},
  };
  int ordinal = 0;
  for (const Expected& e : expected) {
    // Each ordinal is numbered and then added, except the awaited one, which is checked before it
    // is added. At ordinal 10000, the SSN's last four digits wrap to 0000 and LNAME's leading four
    // digits become 0001.
    while (ordinal < e.ordinal) {
      records.NumberNextRecord();
      if (++ordinal < e.ordinal) records.RecordAdded();
    }
    EXPECT_EQ(e.ssn_and_last_name, ssn_and_last_name()) << "record " << e.ordinal;
    records.RecordAdded();
  }
  // Nothing but the counting digits ever changes.
  EXPECT_EQ(std::string("\0YourFirstName", 14), RecordOf(records).substr(25, 14));
}

TEST(EmployeeRecordsTest, SalaryIsTheRandomNumberPlus30000Point5InTenCharacters) {
  EmployeeRecords records(EmployeeRecords::Kind::kSalary);
  records.SetSalary(0);
  // Offset 42 is 1 + 9 + 16 + 16, the start of the salary: its ten characters, then the first
  // three of DEPT.
  EXPECT_EQ("  30000.50MIS", RecordOf(records).substr(42, 13));
  records.SetSalary(32767);
  EXPECT_EQ("  62767.50MIS", RecordOf(records).substr(42, 13));
}

TEST(SalaryOrderTest, OrdersByNumericValueIgnoringTheEnumerator) {
  struct Case {
    const char* key1;
    const char* key2;
    intptr_t order;
  };
  // Twelve-byte keys: the salary text and a two-byte enumerator.
  const Case cases[] = {
      {"  30000.50\0\0", "  30001.50\0\0", -1},
      {"  62767.50\0\0", "   9999.50\0\0", 1},  // numbers, not text
      {"  30000.50\0\0", "  30000.50\0\x01", 0},
      {"  30000.50\x01\x00", "  30000.50\x00\x00", 0},
      {"  31234.50\x31\x00", "  31234.50\x00\x00", 0},  // an enumerator byte that is a digit
  };
  for (const Case& c : cases) {
    // Keys are 12 bytes and the result is -1, 0 or 1 by the salary's value. The trailing two bytes
    // never affect the order, even when one of them is a digit.
    EXPECT_EQ(c.order, CompareSalaries(c.key1, c.key2, 12, 7)) << c.key1 << " vs " << c.key2;
  }
}

TEST(SalaryOrderTest, HighKeyOrdersAfterEverySalary) {
  // With both keys null, the call returns a pointer to the high key, not a comparison result.
  const auto* high = reinterpret_cast<const char*>(CompareSalaries(nullptr, nullptr, 12, 7));
  EXPECT_EQ(std::string("9999999.99\xFF\xFF", 12), std::string(high, 12));
  EXPECT_EQ(1, CompareSalaries(high, "  62767.50\0\0", 12, 7));
  // The same high-key pointer comes back when only the second key is null.
  EXPECT_EQ(high, reinterpret_cast<const char*>(CompareSalaries("  1.00", nullptr, 12, 7)));
}

}  // namespace
}  // namespace tq9wdemo
