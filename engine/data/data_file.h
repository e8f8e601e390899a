// The data file's door for other subsystems: the DataControlBlock and the
// internal entries that key building, the composite operations and the lock
// manager use with a control block already found.
#pragma once

#include <cstdint>

#include "gate/registry.h"
#include "memo/memo_file.h"

namespace tarvex {

struct DataControlBlock {
  ControlBlockHead head;  // per_kind: field count
  uint32_t lock_count;    // whole-file locks held (lock manager)
  MemoState memo;
  // The header image (32 bytes), the descriptors and the 0x0D terminator,
  // one contiguous image so that it moves in one transfer. Owned by the
  // data-file code; see dbf_format.h for the layout.
  uint8_t* image;
  uint32_t image_size;
  // (further members belong to the data-file code)
};

// 8306 unknown handle, 8308 an index handle.
[[nodiscard]] int32_t find_data_file(int32_t handle, DataControlBlock** dcb);

}  // namespace tarvex
