// All or nothing for one key store or delete.
//
// A store or delete may rewrite several nodes (a split, a merge, a successor
// moved up) and the four header fields root, key count, free-list head and
// next node. A failure between two node writes, or a read failure after the
// first write, would leave a tree that lost or doubled keys. So while a
// change is open the node primitives keep the before-image of every node it
// may write: a node read during the change is noted as read, the node in the
// buffer when the change began likewise (the buffer always equals the file
// between operations), and a node about to be written that was never read is
// read first. A node appended past the old end of the tree needs no image:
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

// Node I/O hooks (node_io.cpp): note the image of a node just read; before a
// node is written, make sure its before-image is kept (reading it when
// needed). journal_before_write returns 0 or the read's status.
void journal_note_read(const IndexControlBlock* icb, uint32_t number);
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
