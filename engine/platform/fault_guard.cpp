// The SIGBUS guard around copies that touch a shared file mapping.
//
// The handler runs with SA_NODEFER, so jumping out of it leaves the signal
// mask as it was and the jump buffer need not save it (sigsetjmp(..., 0) makes
// no system call). Each thread has its own jump buffer; only a fault inside a
// guarded copy of that thread is caught.
#include "platform/fault_guard.h"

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
std::once_flag g_installed;

// Hands a SIGBUS that no guarded copy caused to what was there before.
void pass_on(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) {
      g_previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // Default action: restore it. A fault re-runs the access on return and now
  // ends the process; a signal sent by another process is raised again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* escape = t_escape) {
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
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool guarded_copy(void* to, const void* from, size_t count, bool first_byte_last) {
  if (count == 0) return true;
  std::call_once(g_installed, install);
  sigjmp_buf escape;
  if (sigsetjmp(escape, 0) != 0) return false;  // the handler jumped back here
  t_escape = &escape;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  auto* target = static_cast<uint8_t*>(to);
  const auto* source = static_cast<const uint8_t*>(from);
  if (first_byte_last) {
    std::memcpy(target + 1, source + 1, count - 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    target[0] = source[0];
  } else {
    std::memcpy(target, source, count);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_escape = nullptr;
  return true;
}

}  // namespace tarvex::builtin
