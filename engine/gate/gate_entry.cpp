#include "gate/gate_entry.h"

#include <errno.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/engine_control.h"
#include "platform/services.h"

namespace tarvex {
namespace {

std::atomic<uint32_t> g_calls{0};  // counted calls in progress
constexpr std::chrono::seconds kCloseRetryTime{1};

}  // namespace

uint32_t operation_depth() { return gate::entry::t_depth; }

namespace gate {

namespace entry {
std::atomic<bool> g_stopping{false};
constinit thread_local uint32_t t_depth = 0;
}  // namespace entry

using entry::g_stopping;
using entry::t_depth;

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
  ++t_depth;
  return 0;
}

void retire_engine_mutex(intptr_t mutex, bool held) {
  g_stopping.store(true);
  if (held) release_engine_mutex(mutex);
  // The waiters get the mutex one after the other and leave with 8302; calls
  // that run without it finish their reads. This call is counted too.
  while (g_calls.load() > 1) std::this_thread::yield();
  if (mutex == 0) {
    g_stopping.store(false);
    return;
  }
  // A call that looked at the stopping flag just before it was set may still
  // take the built-in mutex once, uncounted (try_engine_mutex); it lets go at
  // once, so the close is tried again for a while. A holder that keeps it
  // (a host thread that took it directly) leaves it open, as any failed
  // close does.
  const auto give_up = std::chrono::steady_clock::now() + kCloseRetryTime;
  int32_t status = os::close_mutex(mutex);
  while (status == EBUSY && vector_item(TX_VEC_CLOSE_MUTEX) == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
    status = os::close_mutex(mutex);
  }
  if (status == 0) clear_mutex_handle();
  g_stopping.store(false);
}

}  // namespace gate
}  // namespace tarvex
