// The check a store or delete makes before it changes a tree: the header's
// next node must lie past every node the tree links to, or an allocation
// would hand out a node in use and the change would write over live keys.
#include "index/index_checker.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {

int32_t check_tree_before_change(IndexControlBlock* icb) {
  if (icb->tree_trusted) return 0;
  if (next_node(icb) == 0) return kDamagedIndex;  // node numbers start at 1
  uint32_t size = 0;
  if (int32_t status = os::file_size(icb->handle, &size)) return status;
  const uint64_t tree_end = ix3::kHeaderSize + uint64_t{next_node(icb) - 1} * icb->node_size;
  if (size > tree_end) {
    // Nodes past the next node: left over (harmless) or still linked (the
    // header is behind the tree). The checker tells which.
    IndexCheckReport report;
    if (int32_t status = check_index(icb, &report)) return status;
  }
  icb->tree_trusted = true;
  return 0;
}

}  // namespace tarvex
