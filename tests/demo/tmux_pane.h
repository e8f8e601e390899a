// A terminal for the tests of the full-screen renderer: a tmux server of the
// test's own with one pane, typed into with send-keys and read with
// capture-pane.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace tq9wdemo::test {

// Runs a command and returns its standard output.
inline std::string Capture(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, got);
    }
    pclose(pipe);
  }
  return output;
}

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A tmux server of its own with one pane (100 x 40 unless told) running a shell.
class TmuxPane {
 public:
  // The pane runs `command`, by default an interactive shell.
  explicit TmuxPane(const std::string& directory, const std::string& command = "env PS1='$ ' sh",
                    int columns = 100, int rows = 40)
      : tmux_("tmux -L tq9wdemo-test-" + std::to_string(getpid()) + "-" + std::to_string(Serial()) +
              " -f /dev/null ") {
    ok_ = std::system((tmux_ + "new-session -d -x " + std::to_string(columns) + " -y " +
                       std::to_string(rows) + " -c " + Quoted(directory) + " " + Quoted(command))
                          .c_str()) == 0;
  }
  ~TmuxPane() { Close(); }
  // A server name of its own for every pane of the process: a pane made
  // right after another is closed must not meet that server still exiting.
  static int Serial() {
    static int next = 0;
    return ++next;
  }
  // Closes the pane's terminal, as closing a terminal window does.
  void Close() { std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }
  void Keys(const std::string& keys) { std::system((tmux_ + "send-keys " + keys).c_str()); }
  bool ok() const { return ok_; }

  void Type(const std::string& text) {
    std::system((tmux_ + "send-keys -l " + Quoted(text)).c_str());
  }
  void Enter() { std::system((tmux_ + "send-keys Enter").c_str()); }
  void Line(const std::string& text) {
    Type(text);
    Enter();
  }

  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    std::istringstream lines(Capture(tmux_ + "capture-pane -p"));
    for (std::string row; std::getline(lines, row);) {
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }
  bool Shows(const std::string& text) {
    const std::vector<std::string> rows = Screen();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
  }
  // Waits up to `seconds` for a row that contains `text`.
  bool WaitFor(const std::string& text, double seconds = 20) {
    return WaitUntil(seconds, [&] { return Shows(text); });
  }
  std::string Dump() {
    std::string all;
    for (const std::string& row : Screen()) all += row + "\n";
    return all;
  }

 private:
  std::string tmux_;
  bool ok_ = false;
};

inline int RowsContaining(const std::vector<std::string>& rows, const std::string& text) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
    return row.find(text) != std::string::npos;
  }));
}

}  // namespace tq9wdemo::test
