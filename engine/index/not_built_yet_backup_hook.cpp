// The index header write of BACKUP_FILE_XB, handed over to the index file
// code: for now it is the plain header flush of index_file.h. The index file
// code may replace this file with its own definition.
#include "index/index_backup_hook.h"
#include "index/index_file.h"

namespace tarvex {

int32_t index_write_header_for_backup(ControlBlockHead* block) {
  return flush_index_header(reinterpret_cast<IndexControlBlock*>(block));
}

}  // namespace tarvex
