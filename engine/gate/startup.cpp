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
// buffers and clears the initialised flag, all under the engine mutex; then
// it lets every caller still waiting for the mutex through (each gets 8302),
// closes the mutex and tells the shutdown-notification service
// (gate_entry.h). A second shutdown finds nothing left and only resets the
// flags.
#include "core/engine_control.h"
#include "core/registry.h"
#include "data/data_file.h"
#include "gate/gate_entry.h"
#include "gate/operations.h"
#include "index/index_defaults.h"
#include "index/index_file.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kInitialHandleCount = 20;

void exit_routine();

// Closes the file in `slot` the way its kind closes, but lets go of it even
// when the platform close failed: Linux releases the descriptor whatever
// close reports, so closing it again could close a descriptor that another
// thread has just been given. The memo file and the block go with it.
void close_registered_file(int slot) {
  int32_t handle = registry_handle_at(slot);
  if (handle == 0) return;
  ControlBlockHead* block = registry_block_at(slot);
  if (block != nullptr && is_data(block)) {
    (void)close_data_file(reinterpret_cast<DataControlBlock*>(block), kLetGoOnFailure);
  } else {
    (void)close_index_file(handle, kLetGoOnFailure);
  }
}

// Everything the shutdown does while it holds the engine mutex: every file,
// the reindex work file and the work buffers, then the initialised flag, so
// that no caller waiting for the mutex can find the engine half stopped.
void shut_down_under_mutex() {
  if (registry_exists()) {
    for (int slot = kRegistrySlots - 1; slot >= 0; --slot) close_registered_file(slot);
    (void)os::release(gate::remove_registry());  // a failed release is forgotten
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
  gate::set_initialised(false);
}

// Handed to the host by INIT_XB for its at-exit list: the same shutdown as
// EXIT_XB, without the gate's status. It takes the engine mutex without
// waiting and does nothing while a call is inside the engine (on another
// thread, or on this one when it is called from a callback): that call still
// uses what the shutdown would free.
void exit_routine() {
  if (gate::enter_call() != 0) return;  // a shutdown is already under way
  const intptr_t mutex = gate::mutex_handle();
  bool held = false;
  if (mutex != 0) {
    if (gate::take_engine_mutex(mutex, 0) != 0) {
      gate::leave_call();
      return;
    }
    held = true;
    if (operation_depth() > 1) {
      gate::release_engine_mutex(mutex);
      gate::leave_call();
      return;
    }
  }
  shut_down_under_mutex();
  gate::retire_engine_mutex(mutex, held);
  (void)os::shutdown_notify(exit_routine);
  gate::set_pre_start(true);
  gate::leave_call();
}

int32_t start_up(InitPack* p) {
  gate::set_initialised(false);
  gate::set_pre_start(false);
  gate::reset_sysvars(
      {builtin_compare_address(), builtin_key_build_address(), builtin_key_compile_address()});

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

  void* registry_block = nullptr;
  status = os::allocate(gate::registry_block_size(), &registry_block);
  if (status != 0) return status;
  gate::install_registry(registry_block);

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

// EXIT_XB (2). Never fails; the gate refuses it from inside a running
// operation (8317) and then calls gate::finish_shutdown.
int32_t op_exit_xb(void*) {
  shut_down_under_mutex();
  return 0;
}

namespace gate {

void finish_shutdown(intptr_t mutex) {
  retire_engine_mutex(mutex, true);
  (void)os::shutdown_notify(exit_routine);
  set_pre_start(true);
}

}  // namespace gate

}  // namespace tarvex
