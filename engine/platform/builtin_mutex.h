// The built-in engine mutex (builtin_mutex.cpp tells how it works). Its
// uncontended take and its release are here, inline, because the CallGate
// makes both on every mutex-taking call.
#pragma once

#include <errno.h>

#include <atomic>
#include <cstdint>

#include "tarvex/tarvex.h"

namespace tarvex::builtin {

struct MutexBlock;

// What a thread's exit hook needs: the blocks the thread holds.
struct MutexThread {
  MutexBlock* held = nullptr;
  bool hooked = false;  // the exit hook is set for this thread
};
extern constinit thread_local MutexThread t_mutex_thread;

struct MutexBlock {
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kClosed = 2;

  std::atomic<uint32_t> state{kFree};  // the futex word
  std::atomic<uint32_t> waiters{0};
  std::atomic<MutexThread*> owner{nullptr};
  // The thread the block leans to, which takes it through `biased_in`
  // instead of `state`; once `revoked`, nobody does again.
  std::atomic<MutexThread*> bias{nullptr};
  std::atomic<uint32_t> biased_in{0};  // the bias thread holds it (a futex word too)
  std::atomic<uint32_t> revoked{0};
  uint32_t depth = 0;         // the holder's takes not yet released
  bool held_by_bias = false;  // how the holder took it
  bool abandoned = false;     // its holder ended while holding it
  bool membarrier = false;    // the process may use the asymmetric barrier
  MutexBlock* next_held = nullptr;
  MutexBlock* next_spare = nullptr;
};

int32_t create_mutex(intptr_t* mutex);
// EBUSY while held or waited for (it stays usable).
int32_t close_mutex(intptr_t mutex);
// 0: try once; 0xFFFFFFFF: wait for ever; else a timed wait. 640 when the
// time ran out or the mutex is busy, 105 when its holder ended without
// releasing it (the mutex is then held by the caller), 8302 when it was
// closed.
int32_t wait_mutex(intptr_t mutex, uint32_t milliseconds);

// Out of line: the first take of a thread, a take that found the state
// held or the bias in the way, and the wake-ups.
int32_t hook_mutex_thread();
int32_t take_mutex_contended(MutexBlock* m);
void wake_mutex_waiter(MutexBlock* m);
void wake_revoker(MutexBlock* m);

// After this thread won the mutex: it becomes the holder.
inline int32_t become_holder(MutexBlock* m, bool by_bias) {
  MutexThread& self = t_mutex_thread;
  m->owner.store(&self, std::memory_order_relaxed);
  m->depth = 1;
  m->held_by_bias = by_bias;
  m->next_held = self.held;
  self.held = m;
  if (!m->abandoned) return 0;
  m->abandoned = false;
  return TX_MUTEX_ABANDONED;
}

// The bias thread leaves (or gives up entering): a revoker may be waiting.
inline void leave_bias(MutexBlock* m) {
  m->biased_in.store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the revoker's membarrier orders us
  if (m->revoked.load(std::memory_order_relaxed) != 0) wake_revoker(m);
}

// wait_mutex(mutex, 0): 0 taken (again), 105 taken over, 640 held by another
// thread, 8302 closed.
inline int32_t take_mutex_now(intptr_t mutex) {
  auto* m = reinterpret_cast<MutexBlock*>(mutex);
  MutexThread& self = t_mutex_thread;
  if (m->owner.load(std::memory_order_relaxed) == &self) {
    ++m->depth;
    return 0;
  }
  if (!self.hooked) {
    if (int32_t status = hook_mutex_thread()) return status;
  }
  if (m->bias.load(std::memory_order_relaxed) == &self) {
    // Entering needs no atomic exchange: a revoker sets `revoked` and then
    // makes every thread pass a full barrier, so either it sees us in or we
    // see the revocation.
    m->biased_in.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (m->revoked.load(std::memory_order_relaxed) == 0) return become_holder(m, true);
    leave_bias(m);
  }
  return take_mutex_contended(m);
}

// Frees the state and wakes a waiter if there is one.
inline void unlock_mutex_block(MutexBlock* m) {
  if (m->held_by_bias) {
    leave_bias(m);
    return;
  }
  if (m->membarrier && m->bias.load(std::memory_order_relaxed) == nullptr &&
      m->revoked.load(std::memory_order_relaxed) == 0) {
    // The first holder gets the bias, set before the state is freed so that
    // whoever takes the state next sees it.
    m->bias.store(t_mutex_thread.hooked ? &t_mutex_thread : nullptr, std::memory_order_relaxed);
  }
  m->state.store(MutexBlock::kFree, std::memory_order_release);
  if (m->membarrier) {
    std::atomic_signal_fence(std::memory_order_seq_cst);  // a waiter's membarrier orders us
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  if (m->waiters.load(std::memory_order_relaxed) != 0) wake_mutex_waiter(m);
}

// EPERM when the calling thread does not hold it.
inline int32_t release_mutex(intptr_t mutex) {
  auto* m = reinterpret_cast<MutexBlock*>(mutex);
  MutexThread& self = t_mutex_thread;
  if (m->owner.load(std::memory_order_relaxed) != &self) return EPERM;
  if (--m->depth > 0) return 0;
  MutexBlock** link = &self.held;
  while (*link != m) link = &(*link)->next_held;
  *link = m->next_held;
  m->owner.store(nullptr, std::memory_order_relaxed);
  unlock_mutex_block(m);
  return 0;
}

}  // namespace tarvex::builtin
