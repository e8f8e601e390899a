// INIT_XB, EXIT_XB and the exit routine.
//
// INIT_XB refuses to run while the engine is already running (8303): a second
// start-up would forget every open file without writing its header. Hosts
// call EXIT_XB first. A system-information routine that fails stops INIT_XB
// with its status, as do the handle-count service, the start-up notification
// and the registry allocation; the engine is then in the failed-start state.
//
// Shutdown never fails: it walks the registry from the last slot to the
// first and closes every file with the close operation of its kind, then
// closes and deletes a leftover reindex work file, frees leftover work
// buffers, closes the mutex and tells the shutdown-notification service. A
// second shutdown finds nothing left and only resets the flags.
#include "gate/gate_state.h"
#include "gate/operations.h"
#include "gate/registry.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kInitialHandleCount = 20;

void exit_routine();

// Closes the file in `slot` the way its kind closes. When the close could not
// even close the platform handle, the engine lets go of it anyway: the
// descriptor (and any byte-range lock on it) must not outlive the engine.
void close_registered_file(int slot) {
  int32_t handle = registry_handle_at(slot);
  if (handle == 0) return;
  ControlBlockHead* block = registry_block_at(slot);
  HandlePack close_pack{};
  close_pack.handle = handle;
  if (block != nullptr && is_data(block)) {
    close_pack.func = CLOSE_DATA_XB;
    (void)op_close_data_xb(&close_pack);
  } else {
    close_pack.func = CLOSE_INDEX_XB;
    (void)op_close_index_xb(&close_pack);
  }
  if (registry_handle_at(slot) == handle) {
    (void)os::close_file(handle);
    registry_clear_handle(slot);
    (void)os::release(registry_block_at(slot));
    registry_clear_block(slot);
  }
}

void shut_down() {
  if (registry_exists()) {
    for (int slot = kRegistrySlots - 1; slot >= 0; --slot) close_registered_file(slot);
    gate::destroy_registry();
  }

  const char* work_name = nullptr;
  int32_t work_handle = gate::take_reindex_work_file(&work_name);
  if (work_handle != 0) {
    (void)os::close_file(work_handle);
    if (work_name != nullptr) (void)os::delete_file(work_name);
  }

  for (int slot = 0; slot < static_cast<int>(WorkSlot::kCount); ++slot) {
    (void)os::release(gate::take_work_buffer(static_cast<WorkSlot>(slot)));
  }

  intptr_t mutex = gate::mutex_handle();
  if (mutex != 0) {
    (void)os::release_mutex(mutex);  // the exit routine does not hold it
    if (os::close_mutex(mutex) == 0) gate::clear_mutex_handle();
  }

  (void)os::shutdown_notify(exit_routine);
  gate::set_initialised(false);
  gate::set_pre_start(true);
}

// Handed to the host by INIT_XB for its at-exit list: the same shutdown as
// EXIT_XB, without the gate (no mutex, no status).
void exit_routine() { shut_down(); }

int32_t start_up(InitPack* p) {
  gate::set_initialised(false);
  gate::set_pre_start(false);
  gate::reset_sysvars();

  uint32_t version = 0;
  uint32_t ticks = 0;
  uint32_t max_path = 0;
  uint32_t max_component = 0;
  int32_t status = os::system_info(&version, &ticks, &max_path, &max_component);
  if (status != 0) return status;
  PlatformInfo info;
  info.kind = version >> 16;
  info.version = version & 0xFFFF;
  // Names are copied into buffers of kMaxFileName bytes: never allow more.
  info.max_path = (max_path == 0 || max_path > kMaxFileName) ? kMaxFileName : max_path;
  gate::set_platform_info(info);

  set_current_handle_count(kInitialHandleCount);
  uint32_t granted = 0;
  status = os::handle_count(p->handles_wanted, &granted);
  if (status != 0) return status;

  status = os::startup_notify(exit_routine);
  if (status != 0) return status;

  status = gate::create_registry();
  if (status != 0) return status;

  gate::set_initialised(true);
  p->platform_version = info.version;
  p->engine_version = TX_ENGINE_VERSION;
  p->engine_revision = TX_ENGINE_REVISION;
  p->exit_routine = exit_routine;
  return 0;
}

}  // namespace

// INIT_XB (1). Statuses: 8303 while running; the status of the
// system-information, handle-count or start-up notification service; the
// registry allocation's status.
int32_t op_init_xb(void* pack) {
  if (gate::initialised()) return TX_ALREADY_STARTED;
  return start_up(static_cast<InitPack*>(pack));
}

// EXIT_XB (2). Never fails.
int32_t op_exit_xb(void*) {
  shut_down();
  return 0;
}

}  // namespace tarvex
