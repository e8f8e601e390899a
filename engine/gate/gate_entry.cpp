#include "gate/gate_entry.h"

#include <atomic>
#include <thread>

#include "core/engine_control.h"
#include "platform/services.h"

namespace tarvex {
namespace {

std::atomic<uint32_t> g_calls{0};     // counted calls in progress
std::atomic<bool> g_stopping{false};  // a shutdown is letting go of the mutex
std::atomic<uint32_t> g_depth{0};     // changed only by the mutex's holder

}  // namespace

uint32_t operation_depth() { return g_depth.load(std::memory_order_relaxed); }

namespace gate {

int32_t enter_call() {
  // The flag is looked at before and after counting, so that once a shutdown
  // has set it each thread can add at most the one call already under way to
  // the count the shutdown waits on.
  if (g_stopping.load()) return TX_NOT_STARTED;
  g_calls.fetch_add(1);
  if (g_stopping.load()) {
    g_calls.fetch_sub(1);
    return TX_NOT_STARTED;
  }
  return 0;
}

void leave_call() { g_calls.fetch_sub(1); }

int32_t take_engine_mutex(intptr_t mutex, uint32_t milliseconds) {
  const int32_t status = os::wait_mutex(mutex, milliseconds);
  if (status == TX_MUTEX_ABANDONED) {
    // The wait took the mutex over from an owner that died; this call does
    // not run, so the mutex is handed on at once.
    (void)os::release_mutex(mutex);
    return status;
  }
  if (status != 0) return status;
  if (g_stopping.load()) {
    // Waited through a shutdown: the engine this call wanted is gone.
    (void)os::release_mutex(mutex);
    return TX_NOT_STARTED;
  }
  g_depth.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void release_engine_mutex(intptr_t mutex) {
  g_depth.fetch_sub(1, std::memory_order_relaxed);
  (void)os::release_mutex(mutex);
}

void retire_engine_mutex(intptr_t mutex, bool held) {
  g_stopping.store(true);
  if (held) release_engine_mutex(mutex);
  // The waiters get the mutex one after the other and leave with 8302; calls
  // that run without it finish their reads. This call is counted too.
  while (g_calls.load() > 1) std::this_thread::yield();
  if (mutex != 0 && os::close_mutex(mutex) == 0) clear_mutex_handle();
  g_stopping.store(false);
}

}  // namespace gate
}  // namespace tarvex
