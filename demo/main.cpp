// tq9wdemo: the engine's demonstration program. On a terminal it runs full
// screen; with --plain, or when standard input or output is not a terminal,
// it reads answers line by line and prints plain text, so it can be scripted.
//
// Its tables ($tq_*.dbf, .ix3, .dbt) go to a folder of their own: the one
// TARVEX_DEMO_DIR names ("." for the current folder), else TQ9WDEMO_WORK_DIR,
// which the build sets to demo-files in the build folder. It is made when
// missing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "console/console.h"
#include "console/plain_renderer.h"
#include "console/quit.h"
#include "console/terminal_renderer.h"
#include "shell/shell.h"
#include "status_names.h"

namespace {

// Makes the demo's folder the current one; false (with the reason on the
// error stream) when it cannot be made or entered.
bool EnterWorkFolder(std::filesystem::path& folder) {
  const char* chosen = std::getenv("TARVEX_DEMO_DIR");
  folder = chosen != nullptr && chosen[0] != 0 ? chosen : TQ9WDEMO_WORK_DIR;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) std::filesystem::current_path(folder, error);
  if (!error) folder = std::filesystem::current_path(error);
  if (error) {
    std::fprintf(stderr, "tq9wdemo: cannot use the folder %s for the demo's files: %s\n",
                 folder.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

std::unique_ptr<tq9wdemo::Renderer> ChooseRenderer(bool plain_asked,
                                                   const std::filesystem::path& folder) {
  const bool on_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!plain_asked && on_terminal) {
    if (auto terminal = tq9wdemo::TerminalRenderer::Open()) {
      terminal->set_idle_status("0 leaves the demo. Its files are in " + folder.string());
      return terminal;
    }
  }
  // Answers that do not come from a terminal are echoed, so the output reads
  // as the screen would.
  return std::make_unique<tq9wdemo::PlainRenderer>(STDIN_FILENO, stdout, !isatty(STDIN_FILENO));
}

// The full screen is gone once the terminal is restored: its last rows go to
// the normal screen, so that the failure that ended the demo can be read.
void ReprintLastScreen(const tq9wdemo::ConsoleModel& model) {
  const tq9wdemo::ConsoleScreen screen = model.Layout();
  size_t shown = screen.rows.size();
  while (shown > 0 && screen.rows[shown - 1].find_first_not_of(' ') == std::string::npos) --shown;
  for (size_t row = 0; row < shown; ++row) {
    std::string cells = screen.rows[row];
    for (char& c : cells) {
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    std::printf("%s\n", cells.c_str());
  }
  std::fflush(stdout);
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
  std::filesystem::path folder;
  if (!EnterWorkFolder(folder)) return 1;
  // Before the terminal is taken over, so that curses keeps our handlers.
  tq9wdemo::InstallQuitSignals();
  std::unique_ptr<tq9wdemo::Renderer> renderer = ChooseRenderer(plain, folder);
  const bool full_screen = dynamic_cast<tq9wdemo::TerminalRenderer*>(renderer.get()) != nullptr;
  int32_t result = 0;
  bool ended_on_failure = false;
  {
    tq9wdemo::Console console(*renderer);
    result = tq9wdemo::RunShell(console, &ended_on_failure);
    renderer->Close();
    if (ended_on_failure && full_screen) {
      ReprintLastScreen(console.model());
      const tq9wdemo::StatusRow& status = console.model().status_row();
      if (status.has_status) {
        std::fprintf(stderr, "tq9wdemo: ended on Err: %s\n",
                     tarvex_cli::describe_status(status.status).c_str());
      }
    }
  }
  if (result == 0) return 0;
  // The full screen is gone by now; say why on the error stream too.
  std::fprintf(stderr, "tq9wdemo: the engine did not start (status %d)\n", result);
  return 1;
}
