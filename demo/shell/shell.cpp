/*
 * Starts the engine with INIT_XB, asking for 1030 handles, and registers the exit routine it hands
 * back with atexit. It then repeats the menu: the first character typed picks a scenario from
 * kMenu, and the loop ends on '0' or when a scenario returns nonzero. EXIT_XB runs last, and its
 * status is what RunShell returns. A failed start returns at once without calling it.
 */
#include "shell/shell.h"

#include <tarvex/tarvex.h>

#include <cstdlib>
#include <string>

#include "console/engine_call.h"
#include "scenarios/catalog.h"

namespace tq9wdemo {

namespace {

constexpr uint32_t kHandlesWanted = 1030;
constexpr const char* kBuildTag = "[16-Oct-96]";
constexpr const char* kClearScreen = "\f";
// The banner and title formats leave room for decoration; it stays empty.
constexpr const char* kNoDecoration = "";

void PrintMenu(Console& console, uint32_t engine_version) {
  console.Print(kClearScreen);
  // The version is a thousand-scaled integer: 2015 prints as 2.015, because %3.3u pads the
  // remainder 15 to three digits.
  console.Printf("%sTarvex %u.%3.3u Demo.%s  NLS IX3/DBF/DBT/external %s\n\n", kNoDecoration,
                 engine_version / 1000, engine_version % 1000, kNoDecoration, kBuildTag);
  console.Print("Take your pick (each has selectable run options):\n\n");
  console.Print(" 0. Exit demo\n");
  for (int entry = 1; entry <= kMenuEntryCount; ++entry) {
    console.Printf(entry < kMenuEntryCount ? " %d. %s\n" : " %d. %s\n\n", entry,
                   kMenu[entry - 1].title);
  }
  console.Print("Selection: ");
}

int32_t RunEntry(Console& console, int entry) {
  const MenuEntry& chosen = kMenu[entry - 1];
  console.Print(kClearScreen);
  console.Printf("%s%s%s\n\n", kNoDecoration, chosen.title, kNoDecoration);
  // An entry with no routine counts as success (0), so the menu comes back.
  if (chosen.run == nullptr) {
    console.Print("This scenario is not available in this build.\n");
    return 0;
  }
  return chosen.run(console);
}

}  // namespace

int32_t RunShell(Console& console, bool* ended_on_failure) {
  if (ended_on_failure != nullptr) *ended_on_failure = false;
  InitPack init = {};
  init.func = INIT_XB;
  init.handles_wanted = kHandlesWanted;
  const int32_t started = EngineCall(&init);
  if (started != 0) {
    console.Printf("Failed Tarvex initialization.  Err: %d\n", started);
    if (ended_on_failure != nullptr) *ended_on_failure = true;
    return started;
  }
  // However the process ends from here on, the exit routine closes the
  // engine's files.
  if (std::atexit(init.exit_routine) != 0) {
    console.Print("\a\n<*> Could not register EXIT_XB with atexit().  Continuing...\n");
  }
  // Critical disk errors already come back to the program as statuses on
  // this platform; there is no error mode to set.

  int32_t result = 0;
  for (;;) {
    PrintMenu(console, init.engine_version);
    const std::string selection = console.ReadLine();
    // Empty input gives 0. Subtracting '0' and narrowing to uint8_t makes any character below '0'
    // wrap high (empty input becomes 208), so only '1' up to the entry count pass the range check.
    const char first = selection.empty() ? 0 : selection[0];
    const auto entry = static_cast<uint8_t>(first - '0');
    if (entry >= 1 && entry <= kMenuEntryCount) result = RunEntry(console, entry);
    if (first == '0' || result != 0) break;
    console.Print("\nPress ENTER for select menu...");
    console.ReadLine();
  }

  // A scenario's failure is reported only through this flag; the value returned is EXIT_XB's
  // status.
  if (ended_on_failure != nullptr) *ended_on_failure = result != 0;
  PackHead exit_pack = {};
  exit_pack.func = EXIT_XB;
  return EngineCall(&exit_pack);
}

}  // namespace tq9wdemo
