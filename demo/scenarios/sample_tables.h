// The sample company of entries 5 and 6: 15 employees, each with a note, in
// 8 departments. Every employee's department is in the department table,
// every manager is one of the employees, ASSIGNED is the number of employees
// of the department, and one department (MIS) has 7 of them.
#ifndef TQ9WDEMO_SCENARIOS_SAMPLE_TABLES_H
#define TQ9WDEMO_SCENARIOS_SAMPLE_TABLES_H

#include <array>

namespace tq9wdemo {

struct SampleEmployee {
  const char* ssn;  // nine digits, all different
  const char* last_name;
  const char* first_name;
  const char* hired;       // YYYYMMDD
  const char* department;  // a DEPT_ID of the department table
  const char* note;        // 16 to 61 printable characters
};

struct SampleDepartment {
  const char* id;  // 2 to 4 characters
  const char* name;
  const char* manager;   // the SSN of one of the employees
  const char* assigned;  // the number of its employees, right-aligned in 4
};

constexpr int kSampleEmployeeCount = 15;
constexpr int kSampleDepartmentCount = 8;

extern const std::array<SampleEmployee, kSampleEmployeeCount> kSampleEmployees;
extern const std::array<SampleDepartment, kSampleDepartmentCount> kSampleDepartments;

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_SAMPLE_TABLES_H
