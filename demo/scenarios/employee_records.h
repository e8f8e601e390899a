// The employee records that entries 1 and 9 generate on the fly: a template
// whose SSN digits and LNAME prefix count up record by record, and for entry
// 9 a salary per record.
//
// Record layout (deletion flag first, then the fields back to back):
//   OFFSET SIZE FIELD
//        0    1 deletion flag, a space
//        1    9 SSN     "46599" + four counting digits
//       10   16 LNAME   four wrap digits + "LastNameNum" + NUL
//       26   16 FNAME   "YourFirstName" + NULs
//       42    8 HIRED   "19950527"          (entry 1)
//       42   10 SALARY  "%10.2f" salary      (entry 9)
//       50/52 6 DEPT    "MIS" + NULs
// Record length 56 (entry 1) or 58 (entry 9).
#ifndef TQ9WDEMO_SCENARIOS_EMPLOYEE_RECORDS_H
#define TQ9WDEMO_SCENARIOS_EMPLOYEE_RECORDS_H

#include <tarvex/tarvex.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq9wdemo {

class EmployeeRecords {
 public:
  enum class Kind { kHired, kSalary };

  static constexpr size_t kFieldCount = 5;
  static constexpr size_t kSsnOffset = 1;
  static constexpr size_t kSsnCounterOffset = 6;  // SSN characters 6 to 9
  static constexpr size_t kLastNameOffset = 10;
  static constexpr size_t kFirstNameOffset = 26;
  static constexpr size_t kFourthFieldOffset = 42;  // HIRED or SALARY
  static constexpr size_t kSalaryWidth = 10;

  explicit EmployeeRecords(Kind kind);

  // The five field descriptors for CREATE_DATA_XB: name, type letter,
  // length and decimals, every other byte 0. The engine normalises the
  // names in place.
  FieldDescriptor* fields() { return fields_.data(); }
  // The record image handed to ADD_RECORD_XB.
  uint8_t* record() { return record_.data(); }
  size_t record_length() const { return record_length_; }

  // Writes the sequence counter into the SSN digits and counts it up; call
  // before each record is added.
  void NumberNextRecord();
  // After a successful add: past 9999 the sequence starts again at 0 and the
  // wrap counter in the first four LNAME characters counts up.
  void RecordAdded();
  // Entry 9: the salary 30000.5 + r for a random r from 0 to 32767.
  void SetSalary(int r);

 private:
  void PutDigits(size_t offset, int value);

  std::array<FieldDescriptor, kFieldCount> fields_ = {};
  std::array<uint8_t, 64> record_ = {};
  size_t record_length_;
  int sequence_ = 1;
  int wraps_ = 0;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_EMPLOYEE_RECORDS_H
