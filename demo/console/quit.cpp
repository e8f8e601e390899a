#include "console/quit.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace tq9wdemo {

namespace {

volatile std::sig_atomic_t quit_requested = 0;
volatile std::sig_atomic_t quit_exit_code = kQuitNormally;

void OnQuitSignal(int signal_number) { RequestQuit(128 + signal_number); }

}  // namespace

void RequestQuit(int exit_code) {
  if (quit_requested) return;
  quit_exit_code = exit_code;
  quit_requested = 1;
}

bool QuitRequested() { return quit_requested != 0; }

int QuitExitCode() { return quit_exit_code; }

void InstallQuitSignals() {
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns and sees the request
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored.
    struct sigaction current = {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tq9wdemo
