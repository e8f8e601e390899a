// Orderly ending of the demonstration. Ctrl-C, a closed terminal, a closed
// output pipe or the end of input only request the end; the console acts on
// the request at its next pump outside an engine call, so no engine call is
// ever cut short. Leaving restores the terminal and exits the process, and
// the engine's exit routine (registered with atexit) closes the open files.
#ifndef TQ9WDEMO_CONSOLE_QUIT_H
#define TQ9WDEMO_CONSOLE_QUIT_H

namespace tq9wdemo {

// Exit codes of a requested end: end of input or a closed output is an
// ordinary end (0); a signal ends with 128 + its number, as shells expect.
constexpr int kQuitNormally = 0;

// Records a request to end with the given exit code; the first request
// wins. Safe to call from a signal handler.
void RequestQuit(int exit_code);
bool QuitRequested();
int QuitExitCode();

// Routes SIGINT, SIGTERM and SIGHUP to RequestQuit (unless the program was
// started with them ignored) and ignores SIGPIPE (a closed output shows up
// as a failed write). Blocking reads are interrupted by these signals rather
// than restarted.
void InstallQuitSignals();

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_QUIT_H
