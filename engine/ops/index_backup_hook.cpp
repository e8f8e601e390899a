// The index header write of BACKUP_FILE_XB: the header flush, so that the
// copy shows the header as it stands in memory.
#include "ops/index_backup_hook.h"

#include "index/index_file.h"

namespace tarvex {

int32_t index_write_header_for_backup(ControlBlockHead* block) {
  return flush_index_header(reinterpret_cast<IndexControlBlock*>(block));
}

}  // namespace tarvex
