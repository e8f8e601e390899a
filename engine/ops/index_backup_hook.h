// The index file's part in BACKUP_FILE_XB, which the data-file code runs for
// both kinds of file: before an index is copied, its header image must reach
// the file when it has changed.
#pragma once

#include <cstdint>

#include "core/registry.h"

namespace tarvex {

// Writes the header of the open index whose control block is `block` as the
// index header write does (only called while its header-changed flag is set
// and it holds no shared lock). Returns 0 or the header write's status.
[[nodiscard]] int32_t index_write_header_for_backup(ControlBlockHead* block);

}  // namespace tarvex
