#include "scenarios/salary_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "scenarios/employee_records.h"

namespace tq9wdemo {

namespace {

// Orders after every salary the field can hold; the two bytes stand in for
// the duplicate enumerator.
constexpr uint8_t kHighKey[] = {'9', '9', '9', '9', '9', '9', '9', '.', '9', '9', 0xFF, 0xFF};

// The salary text of a key as a number. Only the salary's characters are
// read: the enumerator bytes after them are not part of the number.
double SalaryOf(const void* key, uint32_t length) {
  char text[EmployeeRecords::kSalaryWidth + 1] = {};
  std::memcpy(text, key, std::min<size_t>(length, EmployeeRecords::kSalaryWidth));
  return std::strtod(text, nullptr);
}

}  // namespace

extern "C" intptr_t CompareSalaries(const void* key1, const void* key2, uint32_t length,
                                    int32_t index_handle) {
  if (length == 0 || index_handle == 0) {
    if (Console* console = Console::Active()) console->Print("count or handle is 0\n");
  }
  if (key1 == nullptr || key2 == nullptr) return reinterpret_cast<intptr_t>(kHighKey);
  const double salary1 = SalaryOf(key1, length);
  const double salary2 = SalaryOf(key2, length);
  if (salary1 > salary2) return 1;
  if (salary1 < salary2) return -1;
  return 0;
}

}  // namespace tq9wdemo
