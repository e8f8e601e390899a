/*
 * Lays out the employee record in one of two kinds and keeps a template record that is renumbered
 * for each add. The constructor fills the field descriptors and the template; NumberNextRecord
 * writes a running four-digit number at the SSN counter position, RecordAdded rolls that number
 * over after 9999 and counts the rollovers in LNAME's first four characters, and SetSalary
 * rewrites the salary field. Callers number, add, then call RecordAdded, in that order.
 */
#include "scenarios/employee_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tq9wdemo {

namespace {

struct FieldLayout {
  const char* name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

constexpr FieldLayout kHiredFields[] = {
    {"SSN", 'C', 9, 0},   {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0},
    {"HIRED", 'D', 8, 0}, {"DEPT", 'C', 6, 0},
};
constexpr FieldLayout kSalaryFields[] = {
    {"SSN", 'C', 9, 0},     {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0},
    {"SALARY", 'N', 10, 2}, {"DEPT", 'C', 6, 0},
};

// Copies the bytes of a text, its NUL included when it fits.
void Put(uint8_t* at, const char* text, size_t width) {
  std::memcpy(at, text, std::min(std::strlen(text) + 1, width));
}

}  // namespace

EmployeeRecords::EmployeeRecords(Kind kind) {
  const bool salary = kind == Kind::kSalary;
  const FieldLayout* layouts = salary ? kSalaryFields : kHiredFields;
  // Ends as 56 for hired records (1 + 9 + 16 + 16 + 8 + 6) and as 58 for salary ones, whose fourth
  // field is 10 wide.
  size_t offset = 1;  // after the deletion flag
  for (size_t n = 0; n < kFieldCount; ++n) {
    FieldDescriptor& descriptor = fields_[n];
    std::strncpy(descriptor.name, layouts[n].name, sizeof descriptor.name);
    descriptor.type = layouts[n].type;
    descriptor.length = layouts[n].length;
    descriptor.decimals = layouts[n].decimals;
    offset += layouts[n].length;
  }
  record_length_ = offset;

  uint8_t* r = record_.data();
  r[0] = ' ';
  std::memcpy(r + kSsnOffset, salary ? "465990000" : "465990001", 9);
  Put(r + kLastNameOffset, "0000LastNameNum", 16);
  Put(r + kFirstNameOffset, "YourFirstName", 16);
  if (salary) {
    std::memcpy(r + kFourthFieldOffset, "      1.00", kSalaryWidth);
  } else {
    std::memcpy(r + kFourthFieldOffset, "19950527", 8);
  }
  Put(r + kFourthFieldOffset + layouts[3].length, "MIS", 6);
}

void EmployeeRecords::NumberNextRecord() { PutDigits(kSsnCounterOffset, sequence_++); }

void EmployeeRecords::RecordAdded() {
  if (sequence_ <= 9999) return;
  sequence_ = 0;
  PutDigits(kLastNameOffset, ++wraps_);
}

void EmployeeRecords::SetSalary(int r) {
  char text[32];
  // r = 42 gives "  30042.50", ten characters; only kSalaryWidth bytes are copied, so no NUL lands
  // in the record.
  std::snprintf(text, sizeof text, "%10.2f", 30000.5 + r);
  std::memcpy(&record_[kFourthFieldOffset], text, kSalaryWidth);
}

void EmployeeRecords::PutDigits(size_t offset, int value) {
  // Four digits; the field goes on after them, so no NUL is stored.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4.4i", value % 10000);
  std::memcpy(&record_[offset], digits, 4);
}

}  // namespace tq9wdemo
