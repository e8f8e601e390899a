// INSERT_XB's door for UPDATE_XB, which stores each changed key through a
// one-pack INSERT_XB list.
#pragma once

#include <cstdint>

#include "tarvex/tarvex.h"

namespace tarvex {

// Runs INSERT_XB over the list that starts at `first`: 0, or -k / +k for a
// failure on the data / index side of pack k, the status in pack k (in pack 1
// after a failed roll-back). Everything the call did is undone on failure.
[[nodiscard]] int32_t insert_list(AccessPack* first);

// While INSERT_XB or UPDATE_XB runs, every index of its list keeps its "not
// closed cleanly" mark through the header flushes between packs (system
// variable 37): `hold` true before the call, false after it, which also
// clears a mark that a flush has made stale. Packs that name no open index
// are passed over.
void hold_marks(AccessPack* first, bool hold);

// The k-th pack (1-based) of a list, following the next links.
AccessPack* pack_at(AccessPack* first, int k);

}  // namespace tarvex
