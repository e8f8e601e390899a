/*
 * Builds the descriptor lists for the EMP-B, DPT and EMP-M tables and writes employee rows into a
 * caller's buffer. MakeFieldList picks one of three constant layout tables and ListOf copies it
 * into a zeroed FieldList; FillEmployeeRow writes each text through PutText at the offsets in
 * employee_row.
 */
#include "scenarios/employee_tables.h"

#include <algorithm>
#include <cstring>

namespace tq9wdemo {

namespace {

struct FieldLayout {
  const char* name;
  char type;
  uint8_t length;
};

constexpr FieldLayout kEmployeesByDepartment[] = {
    {"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"FNAME", 'C', 16}, {"HIRED", 'D', 8}, {"DEPT_ID", 'C', 6},
};
constexpr FieldLayout kDepartments[] = {
    {"DEPT_ID", 'C', 6},
    {"NAME", 'C', 16},
    {"MGR_ID", 'C', 9},
    {"ASSIGNED", 'N', 4},
};
constexpr FieldLayout kEmployeesWithNotes[] = {
    {"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"FNAME", 'C', 16}, {"HIRED", 'D', 8}, {"NOTES", 'M', 10},
};

// The layout table's size n comes from the template and must not exceed the five slots of
// FieldList::fields; since the list starts zeroed, decimals and every other descriptor byte stay
// 0.
template <size_t n>
FieldList ListOf(const FieldLayout (&layouts)[n]) {
  FieldList list;
  for (size_t i = 0; i < n; ++i) {
    FieldDescriptor& descriptor = list.fields[i];
    std::strncpy(descriptor.name, layouts[i].name, sizeof descriptor.name);
    descriptor.type = layouts[i].type;
    descriptor.length = layouts[i].length;
  }
  list.count = static_cast<int32_t>(n);
  return list;
}

}  // namespace

FieldList MakeFieldList(TableKind kind) {
  switch (kind) {
    case TableKind::kEmployeesByDepartment:
      return ListOf(kEmployeesByDepartment);
    case TableKind::kDepartments:
      return ListOf(kDepartments);
    case TableKind::kEmployeesWithNotes:
      return ListOf(kEmployeesWithNotes);
  }
  // Reached only for a value outside the three kinds, which yields an empty list with count 0.
  return {};
}

void PutText(uint8_t* field, size_t width, const char* text) {
  // For example, a width of 6 with "MIS" copies 3 bytes and zeroes 3, while a 10-character text
  // copies only its first 6.
  const size_t length = std::min(std::strlen(text), width);
  std::memcpy(field, text, length);
  std::memset(field + length, 0, width - length);
}

void FillEmployeeRow(uint8_t* row, const EmployeeValues& values) {
  namespace at = employee_row;
  row[0] = ' ';
  PutText(row + at::kSsn, at::kSsnWidth, values.ssn);
  PutText(row + at::kLastName, at::kNameWidth, values.last_name);
  PutText(row + at::kFirstName, at::kNameWidth, values.first_name);
  PutText(row + at::kHired, at::kHiredWidth, values.hired);
  // With a null department the bytes from offset 50 are left as they were, so EMP-M's NOTES can be
  // written there later.
  if (values.department != nullptr) {
    PutText(row + at::kDepartment, at::kDepartmentWidth, values.department);
  }
}

}  // namespace tq9wdemo
