// The service wrappers: look up the vector, call the host's replacement or
// the built-in routine, and apply the wrapper rules (services.h) in one place.
#include "platform/services.h"

#include <atomic>

#include "core/engine_state.h"
#include "platform/builtins.h"
#include "platform/write_ahead.h"

namespace tarvex::os {
namespace {

constexpr int32_t kFirstUsableHandle = 3;

std::atomic<uint64_t> g_writes{0};  // through handles of no noted file

// The replacement installed for vector `item`, or null for the built-in.
template <typename Fn>
Fn replacement(int item) {
  return reinterpret_cast<Fn>(vector_item(item));
}

}  // namespace

int32_t open_file(const char* name, uint32_t mode, int32_t* handle) {
  int32_t opened = 0;
  int32_t status;
  if (auto fn = replacement<TxOpenFileFn>(TX_VEC_OPEN_FILE)) {
    status = fn(name, mode, &opened);
  } else {
    status = builtin::open_file(name, mode, &opened);
  }
  if (status != 0) return status;
  if (opened < kFirstUsableHandle) return TX_RESERVED_HANDLE;
  *handle = opened;
  return 0;
}

int32_t create_file(const char* name) {
  if (auto fn = replacement<TxCreateFileFn>(TX_VEC_CREATE_FILE)) return fn(name);
  return builtin::create_file(name);
}

int32_t create_private_file(const char* name) {
  if (auto fn = replacement<TxCreateFileFn>(TX_VEC_CREATE_FILE)) return fn(name);
  return builtin::create_file_with_mode(name, 0600);
}

int32_t close_file(int32_t handle) {
  if (handle < kFirstUsableHandle) return TX_RESERVED_HANDLE;
  // What the write-ahead area holds goes to the file while it is open.
  const int32_t flushed = builtin::write_ahead::detach(handle);
  int32_t status;
  if (auto fn = replacement<TxCloseFileFn>(TX_VEC_CLOSE_FILE)) {
    status = fn(handle);
  } else {
    status = builtin::close_file(handle);
  }
  return status != 0 ? status : flushed;
}

int32_t delete_file(const char* name) {
  if (auto fn = replacement<TxDeleteFileFn>(TX_VEC_DELETE_FILE)) return fn(name);
  return builtin::delete_file(name);
}

int32_t rename_file(const char* old_name, const char* new_name) {
  if (auto fn = replacement<TxRenameFileFn>(TX_VEC_RENAME_FILE)) return fn(old_name, new_name);
  return builtin::rename_file(old_name, new_name);
}

int32_t make_dir(const char* name) {
  if (auto fn = replacement<TxMakeDirFn>(TX_VEC_MAKE_DIR)) return fn(name);
  return builtin::make_dir(name);
}

int32_t read(int32_t handle, void* buffer, uint32_t count, uint32_t* got) {
  // A transfer at the position sees the file as written so far.
  if (int32_t status = builtin::write_ahead::settle(handle)) return status;
  uint32_t transferred = count;
  int32_t status;
  if (auto fn = replacement<TxReadFn>(TX_VEC_READ)) {
    status = fn(handle, &transferred, buffer);
  } else {
    status = builtin::read(handle, &transferred, buffer);
  }
  if (status != 0) return status;
  // A routine that claims more than was asked would make callers read past
  // their buffers' contents; it is reported as a short transfer of `count`.
  *got = transferred > count ? count : transferred;
  return 0;
}

// The writes through handles the write-ahead layer does not know, plus those
// of the handle's own file: both only grow, so the sum moves when either does.
uint64_t write_count(int32_t handle) {
  uint64_t file = 0;
  (void)builtin::write_ahead::file_writes(handle, &file);
  return g_writes.load(std::memory_order_relaxed) + file;
}

void count_write(int32_t handle) {
  if (!builtin::write_ahead::count_write(handle)) g_writes.fetch_add(1, std::memory_order_relaxed);
}

int32_t write_counted(int32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
  if (int32_t status = builtin::write_ahead::settle(handle)) return status;
  count_write(handle);  // before the transfer: a failed one may have changed bytes too
  uint32_t transferred = count;
  if (auto fn = replacement<TxWriteFn>(TX_VEC_WRITE)) {
    int32_t status = fn(handle, &transferred, buffer);
    if (status != 0) return status;
    if (transferred != count) return TX_DISK_FULL;
  } else {
    int32_t status = builtin::write(handle, &transferred, buffer);
    if (status != 0) return status;
  }
  *written = count == 0 ? 0 : transferred;
  return 0;
}

int32_t write(int32_t handle, const void* buffer, uint32_t count) {
  uint32_t written = 0;
  int32_t status = write_counted(handle, buffer, count, &written);
  if (status != 0) return status;
  return count != 0 && written != count ? TX_DISK_FULL : 0;
}

int32_t seek(int32_t handle, uint32_t method, uint32_t offset, uint32_t* position) {
  // A seek may ask the length, or place a sequential transfer.
  if (int32_t status = builtin::write_ahead::settle(handle)) return status;
  uint32_t moved = offset;
  int32_t status;
  if (auto fn = replacement<TxSeekFn>(TX_VEC_SEEK)) {
    status = fn(handle, method, &moved);
  } else {
    status = builtin::seek(handle, method, &moved);
  }
  if (status == 0 && position != nullptr) *position = moved;
  return status;
}

int32_t write_directly(int32_t handle) { return builtin::write_ahead::write_directly(handle); }

int32_t commit(int32_t handle) {
  if (int32_t status = builtin::write_ahead::settle(handle)) return status;
  if (auto fn = replacement<TxCommitFn>(TX_VEC_COMMIT)) return fn(handle);
  return builtin::commit(handle);
}

namespace {

int32_t lock_through_vector(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length) {
  if (auto fn = replacement<TxLockFn>(TX_VEC_LOCK)) {
    return fn(handle, mode, offset, length, sysvar(TX_SYSVAR_LOCK_EXTRA));
  }
  return builtin::lock(handle, mode, offset, length, 0);
}

}  // namespace

// Other processes may read what this descriptor wrote once it lets a lock go,
// so its write-ahead area is in the file first; a granted lock first brings
// in what a dead writer of the file left in its area.
int32_t lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length) {
  const bool unlock = (mode & TX_LOCK_UNLOCK) != 0;
  if (unlock) {
    if (int32_t status = builtin::write_ahead::settle(handle)) return status;
  }
  int32_t status = lock_through_vector(handle, mode, offset, length);
  if (status != 0 || unlock) return status;
  status = builtin::write_ahead::replay_dead(handle);
  if (status != 0) {
    // Reported once: the area is empty now and the next try is granted.
    (void)lock_through_vector(handle, mode | TX_LOCK_UNLOCK, offset, length);
  }
  return status;
}

int32_t lock_held(int32_t handle, uint32_t offset, uint32_t length, bool* held, bool* answered) {
  *answered = vector_item(TX_VEC_LOCK) == 0;
  if (!*answered) return 0;
  return builtin::lock_held(handle, offset, length, held);
}

int32_t lock_engine_byte(int32_t handle, uint32_t byte, uint32_t mode, bool wait, bool* used) {
  *used = vector_item(TX_VEC_LOCK) == 0;
  if (!*used) return 0;
  return builtin::lock_engine_byte(handle, byte, mode, wait);
}

int32_t drive_remote(uint32_t drive, uint32_t* result) {
  uint32_t remote = 0;
  uint32_t extra = 0;
  int32_t status;
  if (auto fn = replacement<TxDriveRemoteFn>(TX_VEC_DRIVE_REMOTE)) {
    status = fn(drive, &remote, &extra);
  } else {
    status = builtin::drive_remote(drive, &remote, &extra);
  }
  if (status == 0) *result = remote;
  return status;
}

int32_t handle_remote(int32_t handle, uint32_t* result) {
  uint32_t remote = 0;
  uint32_t extra = 0;
  int32_t status;
  if (auto fn = replacement<TxHandleRemoteFn>(TX_VEC_HANDLE_REMOTE)) {
    status = fn(handle, &remote, &extra);
  } else {
    status = builtin::handle_remote(handle, &remote, &extra);
  }
  if (status == 0) *result = remote;
  return status;
}

int32_t allocate(uint32_t size, void** address) {
  void* block = nullptr;
  if (auto fn = replacement<TxAllocateFn>(TX_VEC_ALLOCATE)) {
    // Any failure of a replacement, or success without an address, is 8.
    if (fn(size, &block) != 0 || block == nullptr) return TX_NO_MEMORY;
  } else {
    int32_t status = builtin::allocate(size, &block);
    if (status != 0) return status;
  }
  count_allocation();
  *address = block;
  return 0;
}

int32_t release(void* address) {
  if (address == nullptr) return 0;
  int32_t status;
  if (auto fn = replacement<TxFreeMemoryFn>(TX_VEC_FREE_MEMORY)) {
    status = fn(address);
  } else {
    status = builtin::free_memory(address);
  }
  if (status == 0) count_release();
  return status;
}

uint32_t available_memory() {
  if (auto fn = replacement<TxAvailableMemoryFn>(TX_VEC_AVAILABLE_MEMORY)) return fn();
  return builtin::available_memory();
}

int32_t temp_directory(char* buffer) {
  if (auto fn = replacement<TxTempDirectoryFn>(TX_VEC_TEMP_DIRECTORY)) return fn(buffer);
  return builtin::temp_directory(buffer);
}

int32_t system_info(uint32_t* version, uint32_t* ticks, uint32_t* max_path,
                    uint32_t* max_component) {
  if (auto fn = replacement<TxSystemInfoFn>(TX_VEC_SYSTEM_INFO)) {
    int32_t status = fn(version, ticks, max_path, max_component);
    if (status != 0) {
      *ticks = 0;
      *max_path = 0;
      *max_component = 0;
    }
    return status;
  }
  return builtin::system_info(version, ticks, max_path, max_component);
}

int32_t handle_count(uint32_t wanted, uint32_t* granted) {
  uint32_t current = current_handle_count();
  if (wanted > current) {
    uint32_t count = wanted;
    int32_t status;
    if (auto fn = replacement<TxHandleCountFn>(TX_VEC_HANDLE_COUNT)) {
      status = fn(&count);
    } else {
      status = builtin::handle_count(&count);
    }
    if (status != 0) return status;
    set_current_handle_count(count);
  }
  *granted = current_handle_count();
  return 0;
}

int32_t date_time(uint32_t* time, uint32_t* date, uint32_t* weekday) {
  uint32_t extra = 0;
  if (auto fn = replacement<TxDateTimeFn>(TX_VEC_DATE_TIME)) {
    return fn(time, date, weekday, &extra);
  }
  return builtin::date_time(time, date, weekday, &extra);
}

int32_t last_error(int32_t status, uint32_t* d1, uint32_t* d2, uint32_t* d3) {
  if (auto fn = replacement<TxLastErrorFn>(TX_VEC_LAST_ERROR)) {
    uint32_t details[3] = {0, 0, 0};
    int32_t code = fn(status, &details[0], &details[1], &details[2]);
    if (code != 0) details[0] = details[1] = details[2] = 0;
    *d1 = details[0];
    *d2 = details[1];
    *d3 = details[2];
    return code;
  }
  return builtin::last_error(status, d1, d2, d3);
}

int32_t startup_notify(TxExitRoutine exit_routine) {
  if (auto fn = replacement<TxNotifyFn>(TX_VEC_STARTUP_NOTIFY)) return fn(exit_routine);
  return builtin::startup_notify(exit_routine);
}

int32_t shutdown_notify(TxExitRoutine exit_routine) {
  if (auto fn = replacement<TxNotifyFn>(TX_VEC_SHUTDOWN_NOTIFY)) return fn(exit_routine);
  return builtin::shutdown_notify(exit_routine);
}

int32_t create_mutex(intptr_t* mutex) {
  if (auto fn = replacement<TxCreateMutexFn>(TX_VEC_CREATE_MUTEX)) return fn(mutex);
  return builtin::create_mutex(mutex);
}

int32_t close_mutex(intptr_t mutex) {
  if (auto fn = replacement<TxCloseMutexFn>(TX_VEC_CLOSE_MUTEX)) return fn(mutex);
  return builtin::close_mutex(mutex);
}

int32_t wait_mutex(intptr_t mutex, uint32_t milliseconds) {
  if (auto fn = replacement<TxWaitMutexFn>(TX_VEC_WAIT_MUTEX)) return fn(mutex, milliseconds);
  return builtin::wait_mutex(mutex, milliseconds);
}

}  // namespace tarvex::os
