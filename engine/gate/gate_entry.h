// How a call enters and leaves the engine: the count of calls in progress,
// the engine mutex taken and released around an operation, the depth of
// nested calls, and the stopping state of a shutdown.
//
// Three rules keep freed memory out of reach:
//   - Every call through the gate (and TarvexCheckIndex, and the exit
//     routine) that waits for the mutex or runs without it is counted from
//     entry to return. A shutdown marks the engine stopping while it still
//     holds the mutex, releases it, and closes it only once every counted
//     call has left; a call arriving meanwhile is refused with 8302 before it
//     touches the mutex, and a call that was already waiting gets the mutex,
//     sees the engine stopping and leaves with 8302. A mutex-taking call
//     that finds the built-in mutex free takes it uncounted (try_engine_mutex):
//     the built-in's memory outlives its close, so a try that comes too late
//     finds it closed or sees the engine stopping, and lets go at once.
//   - The mutex is released by the gate whenever the wait took it, also when
//     the wait reports 105 (its previous owner died): whichever routine did
//     the waiting, the mutex is never left held.
//   - A call made while the same thread is already inside an operation (from
//     a progress callback, a compare routine, a key builder or a replacement
//     vector) is nested. Nested calls may not stop the engine or close a data,
//     index or memo file (8317), since the running operation still uses them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/services.h"

namespace tarvex::gate {

// Counts a call in; 8302 when the engine is stopping (the call is then not
// counted). Every enter_call that returned 0 is matched by one leave_call.
[[nodiscard]] int32_t enter_call();
void leave_call();

// Waits for the engine mutex with the time limit of system variable 31.
// 0: held, the operation depth raised. Otherwise the mutex is not held: 640,
// 105 (taken and released again), the wait routine's status, or 8302 when the
// engine began stopping while this call waited.
[[nodiscard]] int32_t take_engine_mutex(intptr_t mutex, uint32_t milliseconds);
// The state the two inline routines below share with gate_entry.cpp.
namespace entry {
extern std::atomic<bool> g_stopping;  // a shutdown is letting go of the mutex
// Operations of this thread under the mutex: only the holder asks for the
// depth, and it asks for its own.
extern constinit thread_local uint32_t t_depth;
}  // namespace entry

// The fast way in for a call that is not counted: one try of the built-in
// mutex, without waiting. 0: held, the operation depth raised. 105: taken
// over and released again. Anything else (busy, a replaced wait or release
// routine, a closed mutex, a shutdown under way): not held, and the call
// takes the counted way (enter_call, take_engine_mutex), which gives the
// answer. Only a mutex whose memory outlives its close may be tried so: the
// built-in's does.
[[nodiscard]] inline int32_t try_engine_mutex(intptr_t mutex) {
  if (entry::g_stopping.load(std::memory_order_relaxed)) return TX_NOT_STARTED;
  const int32_t status = os::try_builtin_mutex(mutex);
  if (status == TX_MUTEX_ABANDONED) {
    (void)os::release_mutex(mutex);
    return status;
  }
  if (status != 0) return status;
  // Read again under the mutex, which the shutdown held while it set it.
  if (entry::g_stopping.load(std::memory_order_relaxed)) {
    (void)os::release_mutex(mutex);
    return TX_NOT_STARTED;
  }
  ++entry::t_depth;
  return 0;
}

// Lowers the operation depth (engine_state.h) and releases the mutex.
inline void release_engine_mutex(intptr_t mutex) {
  --entry::t_depth;
  (void)os::release_mutex(mutex);
}

// The end of a shutdown, after everything else was closed under the mutex:
// marks the engine stopping, lowers the operation depth and releases the
// mutex when `held`, waits until every other counted call has left, closes
// the mutex (its handle cleared when the close succeeded) and ends the
// stopping state. The caller is a counted call.
void retire_engine_mutex(intptr_t mutex, bool held);

}  // namespace tarvex::gate
