// What the thread tests share: the engine-mutex wait they set, and a way to
// keep ThreadSanitizer out of the plain-field reads that the mutex-free STAT
// codes make on purpose (threads_test.cpp says why).
#pragma once

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace tarvex::test {

// A minute, long enough that no fair wait runs out. ThreadSanitizer does not
// see the timed wait (pthread_mutex_clocklock is not intercepted) and would
// report every release as an unlock of an unlocked mutex, so under it the
// callers wait without limit (0xFFFFFFFF, a plain lock).
#if defined(__SANITIZE_THREAD__)
constexpr intptr_t kWaitMilliseconds = 0xFFFFFFFF;
#else
constexpr intptr_t kWaitMilliseconds = 60000;
#endif

// Runs `work` with ThreadSanitizer ignoring this thread's accesses; returns
// what `work` returns.
template <typename Work>
auto unchecked_by_tsan(Work&& work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_ignore_thread_begin();
  auto result = work();
  __tsan_ignore_thread_end();
  return result;
#else
  return work();
#endif
}

}  // namespace tarvex::test
