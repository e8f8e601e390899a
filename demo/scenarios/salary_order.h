// The sort routine of entry 9: orders SALARY keys ("%10.2f" text) by their
// numeric value. Installed as the compare routine of sort id 10.
#ifndef TQ9WDEMO_SCENARIOS_SALARY_ORDER_H
#define TQ9WDEMO_SCENARIOS_SALARY_ORDER_H

#include <cstdint>

namespace tq9wdemo {

// Compare routine (system variable 10): +1 when key 1's salary is greater,
// -1 when smaller, 0 when equal. With either key address 0 it returns the
// address of its high key, "9999999.99" followed by FF FF. A length or
// handle of 0 is reported on the console ("count or handle is 0").
extern "C" intptr_t CompareSalaries(const void* key1, const void* key2, uint32_t length,
                                    int32_t index_handle);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_SALARY_ORDER_H
