/*
 * Routes each platform service through a counting, failure-arming layer before the call reaches
 * the built-in routine. The constructor swaps every entry of kReplacements into the engine's
 * vector table, saves what was there, and publishes itself in g_active. Each replacement asks
 * enter() through that pointer whether to fail, and otherwise passes the call to builtin. Writes
 * also draw on a byte budget that can cut a write short. Counters, arms and hooks sit behind one
 * recursive mutex, and the destructor restores both g_active and the saved vectors.
 */
#include "support/fault_vectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "core/engine_control.h"
#include "platform/builtins.h"

namespace tarvex::test {
namespace {

// The pointer is process-wide because the replacements are plain function pointers with no state
// of their own. While it is null, every replacement passes its call straight through.
std::atomic<FaultVectors*> g_active{nullptr};

// The Service order indexes calls_, arms_ and hooks_, and kCount sizes those arrays.
int idx(Service service) { return static_cast<int>(service); }

// The status to fail with (0: pass on). Without an active instance: pass on.
int32_t enter(Service service) {
  FaultVectors* faults = g_active.load();
  return faults == nullptr ? 0 : faults->enter(service);
}

int32_t fault_open(const char* name, uint32_t mode, int32_t* handle) {
  if (int32_t s = enter(Service::kOpen)) return s;
  return builtin::open_file(name, mode, handle);
}
int32_t fault_create(const char* name) {
  if (int32_t s = enter(Service::kCreate)) return s;
  return builtin::create_file(name);
}
int32_t fault_close(int32_t handle) {
  if (int32_t s = enter(Service::kClose)) return s;
  return builtin::close_file(handle);
}
int32_t fault_read(int32_t handle, uint32_t* count, void* buffer) {
  if (int32_t s = enter(Service::kRead)) return s;
  return builtin::read(handle, count, buffer);
}
int32_t fault_write(int32_t handle, uint32_t* count, const void* buffer) {
  if (int32_t s = enter(Service::kWrite)) return s;
  FaultVectors* faults = g_active.load();
  // A zero-length write skips the budget entirely, so it neither spends bytes nor fires.
  if (faults != nullptr && *count != 0) {
    int32_t status = 0;
    uint32_t allowed = faults->write_allowance(*count, &status);
    // When the budget is already spent, the write fails without touching the file.
    if (allowed == 0 && status != 0) return status;
    // Example: with a budget of 4 and a count of 10, only 4 bytes reach builtin::write.
    if (allowed < *count) {
      uint32_t part = allowed;
      int32_t result = builtin::write(handle, &part, buffer);
      if (result != 0) return result;
      *count = part;  // the service sees a short count: 39
      return 0;
    }
  }
  return builtin::write(handle, count, buffer);
}
int32_t fault_seek(int32_t handle, uint32_t method, uint32_t* offset) {
  if (int32_t s = enter(Service::kSeek)) return s;
  return builtin::seek(handle, method, offset);
}
int32_t fault_commit(int32_t handle) {
  if (int32_t s = enter(Service::kCommit)) return s;
  return builtin::commit(handle);
}
int32_t fault_lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length,
                   intptr_t extra) {
  if (int32_t s = enter(Service::kLock)) return s;
  return builtin::lock(handle, mode, offset, length, extra);
}
int32_t fault_delete(const char* name) {
  if (int32_t s = enter(Service::kDelete)) return s;
  return builtin::delete_file(name);
}
int32_t fault_rename(const char* old_name, const char* new_name) {
  if (int32_t s = enter(Service::kRename)) return s;
  return builtin::rename_file(old_name, new_name);
}
int32_t fault_make_dir(const char* name) {
  if (int32_t s = enter(Service::kMakeDir)) return s;
  return builtin::make_dir(name);
}
int32_t fault_allocate(uint32_t size, void** address) {
  if (int32_t s = enter(Service::kAllocate)) return s;
  return builtin::allocate(size, address);
}
int32_t fault_release(void* address) {
  if (int32_t s = enter(Service::kRelease)) return s;
  return builtin::free_memory(address);
}

struct Replacement {
  int item;
  intptr_t routine;
};

// Spelling out the function-pointer type checks each replacement against its vector's signature
// before it becomes an integer.
template <typename Fn>
intptr_t address(Fn fn) {
  return reinterpret_cast<intptr_t>(fn);
}

const Replacement kReplacements[] = {
    {TX_VEC_OPEN_FILE, address<TxOpenFileFn>(fault_open)},
    {TX_VEC_CREATE_FILE, address<TxCreateFileFn>(fault_create)},
    {TX_VEC_CLOSE_FILE, address<TxCloseFileFn>(fault_close)},
    {TX_VEC_READ, address<TxReadFn>(fault_read)},
    {TX_VEC_WRITE, address<TxWriteFn>(fault_write)},
    {TX_VEC_SEEK, address<TxSeekFn>(fault_seek)},
    {TX_VEC_COMMIT, address<TxCommitFn>(fault_commit)},
    {TX_VEC_LOCK, address<TxLockFn>(fault_lock)},
    {TX_VEC_DELETE_FILE, address<TxDeleteFileFn>(fault_delete)},
    {TX_VEC_RENAME_FILE, address<TxRenameFileFn>(fault_rename)},
    {TX_VEC_MAKE_DIR, address<TxMakeDirFn>(fault_make_dir)},
    {TX_VEC_ALLOCATE, address<TxAllocateFn>(fault_allocate)},
    {TX_VEC_FREE_MEMORY, address<TxFreeMemoryFn>(fault_release)},
};

// Exchanges a vector through the gate, as a host does; in the failed-start
// state the gate refuses (8302), and the table is then set directly.
intptr_t exchange_vector(int item, intptr_t value) {
  SysvarPack pack{};
  pack.func = SET_VECTORS_XB;
  pack.item = static_cast<uint32_t>(item);
  pack.value = value;
  // On success the gate returns the previously installed routine in the same value field.
  if (CallGate(&pack) == 0) return pack.value;
  gate::exchange_vector(item, &value);
  return value;
}

}  // namespace

FaultVectors::FaultVectors() {
  for (const Replacement& r : kReplacements) {
    previous_[r.item] = exchange_vector(r.item, r.routine);
    installed_[r.item] = true;
  }
  // exchange hands back the instance that was active before, so nested instances unwind in reverse
  // order as each destructor stores its outer_ back.
  outer_ = g_active.exchange(this);
}

FaultVectors::~FaultVectors() {
  // The pointer is reset before the vectors go back, so a call that still reaches a replacement is
  // counted by the outer instance, or passed through if there is none.
  g_active.store(outer_);
  for (int item = 0; item < TX_VEC_COUNT; ++item) {
    if (installed_[item]) (void)exchange_vector(item, previous_[item]);
  }
}

FaultVectors* FaultVectors::active() { return g_active.load(); }

void FaultVectors::fail_at(Service service, uint32_t n, int32_t status, bool persistent) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An n of 0 is treated as 1, meaning the next call.
  if (n == 0) n = 1;
  // The arm holds an absolute call number. With 5 calls already counted, fail_at(s, 3, …) sets at
  // = 8, which is the third call from now.
  arms_[idx(service)] = Arm{calls_[idx(service)] + n, status, persistent};
}

void FaultVectors::fail_write_after_bytes(uint64_t bytes, int32_t status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  byte_budget_armed_ = true;
  byte_budget_ = bytes;
  byte_status_ = status;
}

void FaultVectors::on_call(Service service, std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  hooks_[idx(service)] = std::move(hook);
}

void FaultVectors::disarm(Service service) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  arms_[idx(service)] = Arm{};
  // The byte budget belongs to the write service, so disarming writes drops it too.
  if (service == Service::kWrite) byte_budget_armed_ = false;
}

void FaultVectors::disarm_all() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (Arm& arm : arms_) arm = Arm{};
  byte_budget_armed_ = false;
}

void FaultVectors::reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Because the lock is recursive, disarm_all can take it again from here.
  disarm_all();
  for (uint32_t& count : calls_) count = 0;
  fired_ = false;
}

uint32_t FaultVectors::calls(Service service) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return calls_[idx(service)];
}

bool FaultVectors::fired() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return fired_;
}

int32_t FaultVectors::enter(Service service) {
  std::function<void()> hook;
  int32_t status = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    uint32_t number = ++calls_[idx(service)];
    // The hook is copied so it can run after the lock is released, even if on_call replaces it in
    // the meantime.
    hook = hooks_[idx(service)];
    Arm& arm = arms_[idx(service)];
    // A once-only arm fires exactly at `at`; a persistent one fires there and on every later call.
    // For example, with at = 3 and persistent, calls 3, 4 and 5 all fail.
    if (arm.at != 0 && (number == arm.at || (arm.persistent && number > arm.at))) {
      status = arm.status;
      fired_ = true;
      if (!arm.persistent) arm = Arm{};
    }
  }
  // The hook runs outside the lock so that it may block while other threads
  // use this object.
  if (hook) hook();
  return status;
}

uint32_t FaultVectors::write_allowance(uint32_t count, int32_t* status) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *status = 0;
  if (!byte_budget_armed_) return count;
  if (byte_budget_ >= count) {
    byte_budget_ -= count;
    return count;
  }
  // Here the budget is below count, so it fits in 32 bits. With a budget of 4 and a count of 10,
  // this returns 4 and leaves 0, so the next write gets 0 with byte_status_.
  uint32_t allowed = static_cast<uint32_t>(byte_budget_);
  byte_budget_ = 0;
  fired_ = true;
  // Only an empty allowance carries a status; a partial one returns status 0 so the short write
  // goes ahead.
  if (allowed == 0) *status = byte_status_;
  return allowed;
}

}  // namespace tarvex::test
