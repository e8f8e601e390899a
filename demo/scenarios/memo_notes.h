// Menu entry 6: the sample employees stored with a note each in a memo file
// beside their data file, then listed in SSN order with the start of their
// notes read back from the memo file.
#ifndef TQ9WDEMO_SCENARIOS_MEMO_NOTES_H
#define TQ9WDEMO_SCENARIOS_MEMO_NOTES_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunMemoNotes(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_MEMO_NOTES_H
