// The demonstration's shell: starts the engine, arranges for it to be shut
// down however the process ends, runs the menu until the user leaves, and
// shuts the engine down.
#ifndef TQ9WDEMO_SHELL_SHELL_H
#define TQ9WDEMO_SHELL_SHELL_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

// Returns 0 normally, the INIT_XB status when the engine could not start,
// or the value EXIT_XB returned. `ended_on_failure`, when given, is set when
// the engine could not start or a scenario's failure ended the menu.
int32_t RunShell(Console& console, bool* ended_on_failure = nullptr);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SHELL_SHELL_H
