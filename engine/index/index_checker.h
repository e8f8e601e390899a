// The index checker: walks an open index and reports the first structural
// fault it finds. For tests and tools; it reads the file and the header image
// and never writes anything, nor moves the cursor or the cached node.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

enum class IndexFault {
  kNone,
  kUnreadable,    // a node could not be read (status holds the read's status)
  kHeader,        // the header image fails the open checks, or no compare routine
  kEntryCount,    // a node in the tree holds no entries or more than keys per node
  kChildOutside,  // a child or root link beyond the next node or the file's end
  kChildTwice,    // a node reached twice in the tree
  kTooDeep,       // more levels than a search can keep on its path
  kKeyOrder,      // keys not strictly ascending under the sort function
  kKeyCount,      // the header's key count differs from the keys in the tree
  kFreeOutside,   // a free-list link beyond the next node or the file's end
  kFreeLoop,      // the free list reaches a node twice
  kFreeInUse,     // the free list holds a node of the tree
};

struct IndexCheckReport {
  IndexFault fault;
  uint32_t node;   // the node where the fault was seen (0: none / header)
  char text[200];  // what is wrong, in words; empty when sound
};

// Checks the tree of `icb` (order, counts, child links, depth) and its free
// list. Returns 0 when sound; kDamagedIndex for a fault; the read or
// allocation status, or 8533 when the keys cannot be ordered. The report says
// which fault and where.
[[nodiscard]] int32_t check_index(IndexControlBlock* icb, IndexCheckReport* report);

}  // namespace tarvex
