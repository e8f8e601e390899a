// The tables that entries 3 to 8 create, beside the field list that entry 1
// already has (EMP-A, see employee_records.h): their field lists and the
// byte layout of their rows. Rows hold a deletion flag and then the fields
// back to back; texts shorter than their field are padded with NUL bytes.
//
// Employee rows (EMP-A, EMP-B, EMP-M):
//   OFFSET SIZE FIELD
//        0    1 deletion flag, a space
//        1    9 SSN
//       10   16 LNAME
//       26   16 FNAME
//       42    8 HIRED    YYYYMMDD
//       50    6 DEPT     (EMP-A) or DEPT_ID (EMP-B)
//       50   10 NOTES    memo number, ten digits (EMP-M)
// Record length 56 (EMP-A, EMP-B) or 60 (EMP-M).
//
// Department rows (DPT):
//   OFFSET SIZE FIELD
//        0    1 deletion flag, a space
//        1    6 DEPT_ID
//        7   16 NAME
//       23    9 MGR_ID   SSN of the department's manager
//       32    4 ASSIGNED number of employees, right-aligned
// Record length 36.
#ifndef TQ9WDEMO_SCENARIOS_EMPLOYEE_TABLES_H
#define TQ9WDEMO_SCENARIOS_EMPLOYEE_TABLES_H

#include <tarvex/tarvex.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq9wdemo {

namespace employee_row {
constexpr size_t kSsn = 1;
constexpr size_t kSsnWidth = 9;
constexpr size_t kLastName = 10;
constexpr size_t kFirstName = 26;
constexpr size_t kNameWidth = 16;
constexpr size_t kHired = 42;
constexpr size_t kHiredWidth = 8;
constexpr size_t kDepartment = 50;
constexpr size_t kDepartmentWidth = 6;
constexpr size_t kNotes = 50;
constexpr size_t kNotesWidth = 10;
constexpr size_t kLength = 56;
constexpr size_t kLengthWithNotes = 60;
}  // namespace employee_row

namespace department_row {
constexpr size_t kId = 1;
constexpr size_t kIdWidth = 6;
constexpr size_t kName = 7;
constexpr size_t kNameWidth = 16;
constexpr size_t kManager = 23;
constexpr size_t kManagerWidth = 9;
constexpr size_t kAssigned = 32;
constexpr size_t kAssignedWidth = 4;
constexpr size_t kLength = 36;
}  // namespace department_row

// The field lists of entries 5 and 6: EMP-B (employees with a DEPT_ID), DPT
// (departments) and EMP-M (employees with a NOTES memo).
enum class TableKind { kEmployeesByDepartment, kDepartments, kEmployeesWithNotes };

struct FieldList {
  std::array<FieldDescriptor, 5> fields = {};  // name, type, length, decimals; the rest 0
  int32_t count = 0;
};
FieldList MakeFieldList(TableKind kind);

// Copies `text` into a field of `width` bytes, padding it with NUL bytes; a
// text as long as the field fills it without a NUL.
void PutText(uint8_t* field, size_t width, const char* text);

struct EmployeeValues {
  const char* ssn;
  const char* last_name;
  const char* first_name;
  const char* hired;
  const char* department;  // DEPT or DEPT_ID; null for EMP-M, whose NOTES is set later
};
// Lays out an employee row (at least employee_row::kLength bytes).
void FillEmployeeRow(uint8_t* row, const EmployeeValues& values);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_EMPLOYEE_TABLES_H
