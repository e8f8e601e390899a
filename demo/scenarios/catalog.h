// The nine scenarios of the menu, in menu order. Each scenario lives in its
// own file and is reached through this table; an entry whose routine is null
// is not part of this build, and the shell says so instead of running it.
#ifndef TQ9WDEMO_SCENARIOS_CATALOG_H
#define TQ9WDEMO_SCENARIOS_CATALOG_H

#include <array>
#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

// Runs one scenario; returns 0 to go back to the menu, nonzero to end the
// demonstration (the status of the last engine call that failed and left
// nothing to close).
using ScenarioRoutine = int32_t (*)(Console& console);

struct MenuEntry {
  const char* title;
  ScenarioRoutine run;  // null: not available in this build
};

constexpr int kMenuEntryCount = 9;

// Entry n of the menu (1 to 9) is kMenu[n - 1].
extern const std::array<MenuEntry, kMenuEntryCount> kMenu;

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_CATALOG_H
