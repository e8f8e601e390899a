// The built-in engine mutex: a recursive lock in a block of its own, whose
// address is the mutex handle (system variable 29). It serves the threads of
// one process; nothing about it is shared with other processes.
//
// The block (builtin_mutex.h) is taken one of two ways:
//   - by its bias thread, the first thread that held it: that thread enters
//     by setting `biased_in`, with no atomic exchange at all;
//   - by any other thread, through the futex word `state` (0 free, 1 held,
//     2 closed): one compare-exchange. Whoever wins the state while the
//     block still has a bias revokes it for good: it sets `revoked`, makes
//     every running thread of the process pass a full barrier (membarrier)
//     and waits until `biased_in` is 0. The bias thread looks at `revoked`
//     after setting `biased_in`, so either it sees the revocation or the
//     revoker sees it inside.
// A release is one store, and the releaser looks for waiters without a fence
// of its own: a waiter counts itself in and then runs the same barrier. With
// no membarrier (an old kernel, a sandbox) there is no bias and the releaser
// fences.
//
// A holder that ends: in a live process a thread ends only by returning or
// by pthread_exit, and either way runs the thread-exit hook (a pthread key's
// destructor), which marks every block the thread still holds abandoned and
// frees it. The next take gets the mutex and reports 105 with it held, as a
// wait that took over an abandoned mutex does on every platform.
//
// A closed block is kept for the next create rather than freed: a call that
// read the handle just before a shutdown closed it may still try it once,
// and then finds it closed (8302) instead of freed memory.
#include "platform/builtin_mutex.h"

#include <errno.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>

namespace tarvex::builtin {

constinit thread_local MutexThread t_mutex_thread;

namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

std::mutex g_spares_lock;
MutexBlock* g_spares = nullptr;  // closed blocks, for the next create

pthread_key_t g_exit_hook;
int g_exit_hook_status = 0;
bool g_membarrier = false;  // registered for this process
std::once_flag g_setup_once;

MutexBlock* as_block(intptr_t mutex) { return reinterpret_cast<MutexBlock*>(mutex); }

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* deadline) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                 deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// The thread-exit hook.
void abandon_held(void* record) {
  auto* thread = static_cast<MutexThread*>(record);
  thread->hooked = false;
  while (MutexBlock* m = thread->held) {
    thread->held = m->next_held;
    m->depth = 0;
    m->abandoned = true;
    m->owner.store(nullptr, std::memory_order_relaxed);
    unlock_mutex_block(m);
  }
}

void set_up() {
  g_exit_hook_status = pthread_key_create(&g_exit_hook, abandon_held);
  g_membarrier = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Every running thread of the process passes a full barrier.
void barrier_everywhere(const MutexBlock* m) {
  if (!m->membarrier || syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Frees the state taken by a compare-exchange that did not lead to a holder.
void give_state_back(MutexBlock* m) {
  m->state.store(MutexBlock::kFree, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m->waiters.load(std::memory_order_relaxed) != 0) wake_mutex_waiter(m);
}

timespec deadline_after(uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// With the state won: takes the bias away from another thread, waiting for
// it to leave until `deadline` (null: for ever). False when it is still in.
bool revoke_bias(MutexBlock* m, const timespec* deadline, bool wait) {
  MutexThread* bias = m->bias.load(std::memory_order_relaxed);
  if (bias == nullptr) return true;
  if (bias != &t_mutex_thread) {
    m->revoked.store(1, std::memory_order_relaxed);
    barrier_everywhere(m);
    while (m->biased_in.load(std::memory_order_acquire) != 0) {
      if (!wait) return false;
      if (futex(&m->biased_in, FUTEX_WAIT_BITSET, 1, deadline) != 0 && errno == ETIMEDOUT) {
        return m->biased_in.load(std::memory_order_acquire) == 0;
      }
    }
  }
  m->bias.store(nullptr, std::memory_order_relaxed);
  return true;
}

bool win_state(MutexBlock* m, uint32_t* seen) {
  *seen = MutexBlock::kFree;
  return m->state.compare_exchange_strong(*seen, MutexBlock::kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

int32_t wait_for_state(MutexBlock* m, uint32_t milliseconds) {
  const timespec deadline = deadline_after(milliseconds);
  const timespec* limit = milliseconds == kWaitForever ? nullptr : &deadline;
  m->waiters.fetch_add(1);
  barrier_everywhere(m);
  int32_t status = TX_ENGINE_BUSY;
  for (;;) {
    uint32_t seen = MutexBlock::kFree;
    if (win_state(m, &seen)) {
      if (revoke_bias(m, limit, true)) {
        status = become_holder(m, false);
      } else {
        give_state_back(m);
      }
      break;
    }
    if (seen == MutexBlock::kClosed) {
      status = TX_NOT_STARTED;
      break;
    }
    // FUTEX_WAIT_BITSET takes an absolute deadline on the monotonic clock.
    if (futex(&m->state, FUTEX_WAIT_BITSET, seen, limit) != 0 && errno == ETIMEDOUT) break;
  }
  m->waiters.fetch_sub(1);
  return status;
}

}  // namespace

int32_t hook_mutex_thread() {
  if (int result = pthread_setspecific(g_exit_hook, &t_mutex_thread)) return result;
  t_mutex_thread.hooked = true;
  return 0;
}

int32_t take_mutex_contended(MutexBlock* m) {
  uint32_t seen = MutexBlock::kFree;
  if (!win_state(m, &seen)) return seen == MutexBlock::kClosed ? TX_NOT_STARTED : TX_ENGINE_BUSY;
  if (revoke_bias(m, nullptr, false)) return become_holder(m, false);
  give_state_back(m);
  return TX_ENGINE_BUSY;
}

void wake_mutex_waiter(MutexBlock* m) { futex(&m->state, FUTEX_WAKE, 1, nullptr); }

void wake_revoker(MutexBlock* m) { futex(&m->biased_in, FUTEX_WAKE, 1, nullptr); }

int32_t create_mutex(intptr_t* mutex) {
  std::call_once(g_setup_once, set_up);
  if (g_exit_hook_status != 0) return g_exit_hook_status;
  MutexBlock* m = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_spares_lock);
    m = g_spares;
    if (m != nullptr) g_spares = m->next_spare;
  }
  if (m == nullptr) {
    m = new (std::nothrow) MutexBlock;
    if (m == nullptr) return TX_NO_MEMORY;
  }
  m->membarrier = g_membarrier;
  m->bias.store(nullptr, std::memory_order_relaxed);
  m->revoked.store(0, std::memory_order_relaxed);
  m->state.store(MutexBlock::kFree, std::memory_order_release);
  *mutex = reinterpret_cast<intptr_t>(m);
  return 0;
}

int32_t close_mutex(intptr_t mutex) {
  MutexBlock* m = as_block(mutex);
  // Held or wanted: it stays usable.
  if (m->waiters.load() != 0 || m->owner.load() == &t_mutex_thread) return EBUSY;
  uint32_t seen = MutexBlock::kFree;
  if (!m->state.compare_exchange_strong(seen, MutexBlock::kClosed)) {
    return seen == MutexBlock::kClosed ? EINVAL : EBUSY;
  }
  if (!revoke_bias(m, nullptr, false)) {
    give_state_back(m);
    return EBUSY;
  }
  std::lock_guard<std::mutex> guard(g_spares_lock);
  m->next_spare = g_spares;
  g_spares = m;
  return 0;
}

int32_t wait_mutex(intptr_t mutex, uint32_t milliseconds) {
  const int32_t status = take_mutex_now(mutex);
  if (status != TX_ENGINE_BUSY || milliseconds == 0) return status;
  return wait_for_state(as_block(mutex), milliseconds);
}

}  // namespace tarvex::builtin
