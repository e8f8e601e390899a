// The SIGBUS guard around copies that touch a file mapping (fault_guard.h).
//
// The handler runs with SA_NODEFER, so jumping out of it leaves the signal
// mask as it was and the jump buffer need not save it (sigsetjmp(..., 0) makes
// no system call). Each thread has its own jump buffer; only a fault inside a
// guarded copy of that thread is caught.
#include "platform/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tarvex::builtin {
namespace {

thread_local sigjmp_buf* t_escape = nullptr;
struct sigaction g_previous {};
std::once_flag g_install_once;
std::atomic<bool> g_installed{false};

// True for a SIGBUS the kernel raised at a memory access (si_code > 0);
// false for one another process or this one sent.
bool raised_by_a_fault(const siginfo_t* info) { return info != nullptr && info->si_code > 0; }

// Hands a SIGBUS that no guarded copy caused to the action installed before.
void pass_on(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) {
      g_previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previous.sa_handler == SIG_IGN) {
    // A sent signal stays ignored; a fault cannot be ignored, and the kernel
    // would have ended the process: the default action below does.
    if (!raised_by_a_fault(info)) return;
  } else if (g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(signal);
    return;
  }
  // Default action: restore it. A fault re-runs the access on return and now
  // ends the process; a sent signal is raised again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (!raised_by_a_fault(info)) raise(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  sigjmp_buf* escape = t_escape;
  if (escape != nullptr && raised_by_a_fault(info)) {
    t_escape = nullptr;
    siglongjmp(*escape, 1);
  }
  pass_on(signal, info, context);
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) == 0) g_installed.store(true);
}

// The guard catches a fault of this thread now: its handler is the action
// for SIGBUS and the thread does not block the signal.
bool guard_works() {
  if (!g_installed.load(std::memory_order_acquire)) return false;
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
      current.sa_sigaction != on_bus_error) {
    return false;
  }
  sigset_t blocked;
  return pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, SIGBUS);
}

}  // namespace

bool install_fault_guard() {
  std::call_once(g_install_once, install);
  return g_installed.load(std::memory_order_acquire);
}

bool guarded_copy(void* to, const void* from, size_t count) {
  if (count == 0) return true;
  if (!guard_works()) return false;
  sigjmp_buf escape;
  if (sigsetjmp(escape, 0) != 0) return false;  // the handler jumped back here
  t_escape = &escape;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_escape = nullptr;
  return true;
}

}  // namespace tarvex::builtin
