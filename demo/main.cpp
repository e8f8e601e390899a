// tq9wdemo: the engine's demonstration program. On a terminal it runs full
// screen; with --plain, or when standard input or output is not a terminal,
// it reads answers line by line and prints plain text, so it can be scripted.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "console/console.h"
#include "console/plain_renderer.h"
#include "console/quit.h"
#include "console/terminal_renderer.h"
#include "shell/shell.h"

namespace {

std::unique_ptr<tq9wdemo::Renderer> ChooseRenderer(bool plain_asked) {
  const bool on_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!plain_asked && on_terminal) {
    if (auto terminal = tq9wdemo::TerminalRenderer::Open()) return terminal;
  }
  // Answers that do not come from a terminal are echoed, so the output reads
  // as the screen would.
  return std::make_unique<tq9wdemo::PlainRenderer>(STDIN_FILENO, stdout, !isatty(STDIN_FILENO));
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else {
      std::fprintf(stderr, "usage: %s [--plain]\n", argv[0]);
      return 2;
    }
  }
  // Before the terminal is taken over, so that curses keeps our handlers.
  tq9wdemo::InstallQuitSignals();
  std::unique_ptr<tq9wdemo::Renderer> renderer = ChooseRenderer(plain);
  int32_t result = 0;
  {
    tq9wdemo::Console console(*renderer);
    result = tq9wdemo::RunShell(console);
  }
  renderer->Close();
  if (result == 0) return 0;
  // The full screen is gone by now; say why on the error stream too.
  std::fprintf(stderr, "tq9wdemo: the engine did not start (status %d)\n", result);
  return 1;
}
