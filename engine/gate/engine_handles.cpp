// The descriptors the engine itself owns, which the plain file codes (90 to
// 101) must leave alone: closing one through CLOSE_FILE_XB would let the
// platform give its number to the next open, and the engine would then write
// a header or a record into whatever file that is.
#include "data/data_file.h"
#include "core/engine_state.h"
#include "core/engine_control.h"
#include "core/registry.h"

namespace tarvex {

bool engine_owns_handle(int32_t handle) {
  if (handle == 0) return false;
  for (int slot = 0; slot < kRegistrySlots; ++slot) {
    const int32_t registered = registry_handle_at(slot);
    if (registered == 0) continue;
    if (registered == handle) return true;
    const ControlBlockHead* block = registry_block_at(slot);
    if (block != nullptr && is_data(block) &&
        reinterpret_cast<const DataControlBlock*>(block)->memo.handle == handle) {
      return true;
    }
  }
  return gate::reindex_work_handle() == handle;
}

}  // namespace tarvex
