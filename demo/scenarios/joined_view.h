// Menu entry 5: the sample employees and departments loaded into two data
// files with three indexes (employees by SSN and by name, departments by
// DEPT_ID), then shown as joined views: each employee with its department's
// name, in SSN order and in name order, and each department with its
// manager's name.
#ifndef TQ9WDEMO_SCENARIOS_JOINED_VIEW_H
#define TQ9WDEMO_SCENARIOS_JOINED_VIEW_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunJoinedView(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_JOINED_VIEW_H
