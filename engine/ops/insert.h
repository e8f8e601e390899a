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

// Before INSERT_XB writes anything, every index of its list gets the "not
// closed cleanly" mark and keeps it through the header flushes between packs
// (system variable 37) until the whole list is done: a process that dies
// part-way leaves each index that may miss a key reported, not silently
// short of it. 0, or +k with the write's status in pack k. Packs that name
// no usable index are left to the main pass. (UPDATE_XB marks and holds in
// its own pre-scan.)
[[nodiscard]] int32_t mark_and_hold(AccessPack* first);
// After INSERT_XB or UPDATE_XB: every index of the list lets go of the mark
// it held, clearing it where a flush has made the header whole meanwhile.
void release_marks(AccessPack* first);

// The k-th pack (1-based) of a list, following the next links.
AccessPack* pack_at(AccessPack* first, int k);

}  // namespace tarvex
