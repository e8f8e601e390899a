// Menu entry 7: as many data and index files open at once as the user asks
// for, up to the engine's handle limit. Creates, opens, closes and deletes
// them phase by phase, timing each phase; when the process runs out of file
// handles first, it says so, and still closes and deletes all it made.
#ifndef TQ9WDEMO_SCENARIOS_MANY_FILES_H
#define TQ9WDEMO_SCENARIOS_MANY_FILES_H

#include <cstdint>

#include "console/console.h"

namespace tq9wdemo {

int32_t RunManyFiles(Console& console);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_MANY_FILES_H
