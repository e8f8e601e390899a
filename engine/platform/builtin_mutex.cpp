// The built-in engine mutex: a recursive, robust pthread mutex in a block of
// its own, whose address is the mutex handle (system variable 29).
//
// Robust: when the owning thread ends without releasing it, the next waiter
// gets EOWNERDEAD; the routine makes the mutex consistent and reports 105
// with the mutex held, as a wait that took over an abandoned mutex does on
// every platform; the gate releases it, whichever routine waited. Timed
// waits use the monotonic clock, so a change of the wall clock does not
// stretch them.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "platform/builtins.h"

namespace tarvex::builtin {
namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

pthread_mutex_t* as_mutex(intptr_t mutex) { return reinterpret_cast<pthread_mutex_t*>(mutex); }

int32_t settle(pthread_mutex_t* m, int result) {
  switch (result) {
    case 0:
      return 0;
    case EBUSY:
    case ETIMEDOUT:
      return TX_ENGINE_BUSY;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      return TX_MUTEX_ABANDONED;
    default:
      return result;
  }
}

}  // namespace

int32_t create_mutex(intptr_t* mutex) {
  auto* m = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
  if (m == nullptr) return TX_NO_MEMORY;
  pthread_mutexattr_t attributes;
  int result = pthread_mutexattr_init(&attributes);
  if (result == 0) result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (result == 0) result = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (result == 0) result = pthread_mutex_init(m, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) {
    std::free(m);
    return result;
  }
  *mutex = reinterpret_cast<intptr_t>(m);
  return 0;
}

int32_t close_mutex(intptr_t mutex) {
  pthread_mutex_t* m = as_mutex(mutex);
  int result = pthread_mutex_destroy(m);
  if (result != 0) return result;  // still held: it stays usable
  std::free(m);
  return 0;
}

int32_t release_mutex(intptr_t mutex) { return pthread_mutex_unlock(as_mutex(mutex)); }

int32_t wait_mutex(intptr_t mutex, uint32_t milliseconds) {
  pthread_mutex_t* m = as_mutex(mutex);
  if (milliseconds == 0) return settle(m, pthread_mutex_trylock(m));
  if (milliseconds == kWaitForever) return settle(m, pthread_mutex_lock(m));
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return settle(m, pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline));
}

}  // namespace tarvex::builtin
