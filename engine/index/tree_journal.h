// All or nothing for one key store or delete.
//
// A store or delete may rewrite several nodes (a split, a merge, a successor
// moved up) and the four header fields root, key count, free-list head and
// next node. A failure between two node writes, or a read failure after the
// first write, would leave a tree that lost or doubled keys. So while a
// change is open, the first write of each node keeps its before-image: the
// node cache's copy when it holds the node, else the file's bytes, read then.
// Both still hold the node as it was before the change, since the cache only
// ever holds what the file holds and this is the change's first write of the
// node. A node appended past the old end of the tree needs no image:
// restoring the header's next-node field forgets it.
//
// On failure the change is undone: every node the change wrote, or tried to
// write, gets its before-image back (newest first), the header fields their
// old values, and the cursor and node buffer are cleared. The restore uses the
// same services, so it succeeds after a transient fault; after a fault that
// does not go away the tree may stay damaged and the operation's own failure
// is what the caller sees.
//
// One change is open at a time in the whole engine (every key operation runs
// under the engine mutex); a change opened inside another (an enumerated
// store) joins the outer one.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

// Node I/O hook (node_io.cpp): before a node is written, makes sure its
// before-image is kept. Returns 0 or the status of the read that fetched it.
[[nodiscard]] int32_t journal_before_write(IndexControlBlock* icb, uint32_t number);

// Opens a change over `icb` for the lifetime of the object; finish() closes
// it, undoing everything when `status` is not 0, and returns `status`.
class TreeChange {
 public:
  explicit TreeChange(IndexControlBlock* icb);
  ~TreeChange();
  TreeChange(const TreeChange&) = delete;
  TreeChange& operator=(const TreeChange&) = delete;

  int32_t finish(int32_t status);

 private:
  IndexControlBlock* icb_;
  bool outermost_;
  bool finished_ = false;
};

}  // namespace tarvex
