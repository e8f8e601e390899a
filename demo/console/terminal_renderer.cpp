#include "console/terminal_renderer.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/quit.h"

namespace tq9wdemo {

namespace {

// Keys typed while the program works wait here; more than this is dropped.
constexpr size_t kTypeAheadLimit = 1024;
// How long one wait for a key lasts before the quit request is looked at
// again (a signal usually cuts it short anyway).
constexpr int kKeyWaitMs = 200;

// The console's characters as one terminal cell each.
char CellCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 32 && byte < 127 ? c : '?';
}

// A curses key as the console's typed character; false for keys it has none
// for (function keys, arrows).
bool ConsoleKey(int key, char& typed) {
  if (key == '\n' || key == '\r' || key == KEY_ENTER) {
    typed = ConsoleModel::kEnter;
  } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
    typed = ConsoleModel::kBackspace;
  } else if (key >= 0 && key < 256) {
    typed = static_cast<char>(key);
  } else {
    return false;
  }
  return true;
}

// A hung-up terminal ends the program as its hangup signal would (which
// may not reach us: the hangup goes to the session leader first).
bool TerminalGone(const pollfd& keyboard) {
  if ((keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
  RequestQuit(128 + SIGHUP);
  return true;
}

}  // namespace

std::unique_ptr<TerminalRenderer> TerminalRenderer::Open() {
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return nullptr;
  std::unique_ptr<TerminalRenderer> renderer(new TerminalRenderer());
  renderer->screen_ = screen;
  renderer->open_ = true;
  cbreak();  // Ctrl-C stays a signal
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  return renderer;
}

TerminalRenderer::~TerminalRenderer() {
  Close();
  if (screen_ != nullptr) delscreen(static_cast<SCREEN*>(screen_));
}

void TerminalRenderer::Pump(const ConsoleModel& model) {
  if (std::chrono::steady_clock::now() - last_paint_ < kRepaintInterval) return;
  pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
  poll(&keyboard, 1, 0);
  if (TerminalGone(keyboard)) return;
  TakePendingKeys();
  Paint(model);
}

void TerminalRenderer::BeginRead(const ConsoleModel& model) {
  curs_set(1);
  Paint(model);
}

bool TerminalRenderer::WaitKey(const ConsoleModel& model, char& key) {
  for (;;) {
    TakePendingKeys();
    while (!type_ahead_.empty()) {
      const int next = type_ahead_.front();
      type_ahead_.pop_front();
      if (ConsoleKey(next, key)) return true;
    }
    if (QuitRequested()) return false;
    Paint(model);
    // Wakes for a key, a hangup, or a signal (a resize or a quit request).
    pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
    if (poll(&keyboard, 1, kKeyWaitMs) < 0 && errno != EINTR) return false;
    if (TerminalGone(keyboard)) return false;
  }
}

void TerminalRenderer::EndRead(const ConsoleModel& model, std::string_view) {
  curs_set(0);
  Paint(model);
}

void TerminalRenderer::Close() {
  if (!open_) return;
  open_ = false;
  curs_set(1);
  endwin();
  std::fflush(stdout);
}

void TerminalRenderer::TakePendingKeys() {
  for (int key = getch(); key != ERR; key = getch()) {
    if (key == KEY_RESIZE) continue;
    if (type_ahead_.size() < kTypeAheadLimit) type_ahead_.push_back(key);
  }
}

void TerminalRenderer::Paint(const ConsoleModel& model) {
  last_paint_ = std::chrono::steady_clock::now();
  const ConsoleScreen screen = model.Layout();
  const int columns = std::max(COLS, 1);
  // The console's rows cut to the terminal's width, as a console wraps them;
  // the caret's row and column follow.
  std::vector<std::string> rows;
  int caret_row = 0;
  for (size_t row = 0; row < screen.rows.size(); ++row) {
    std::string cells = screen.rows[row];
    std::transform(cells.begin(), cells.end(), cells.begin(), CellCharacter);
    if (static_cast<int>(row) == screen.caret_row) {
      caret_row = static_cast<int>(rows.size()) + screen.caret_column / columns;
    }
    size_t at = 0;
    do {
      rows.push_back(cells.substr(at, columns));
      at += columns;
    } while (at < cells.size());
  }
  const int caret_column = screen.caret_column % columns;
  if (caret_row >= static_cast<int>(rows.size())) rows.resize(caret_row + 1);

  // Caption on the first row, status on the last when there is room for both.
  const bool status_shown = LINES >= 3;
  const int first_console_row = LINES >= 2 ? 1 : 0;
  const int console_rows = std::max(LINES - first_console_row - (status_shown ? 1 : 0), 1);
  // Scrolled so that the caret's row is the lowest shown once rows overflow.
  const int top = std::max(caret_row + 1 - console_rows, 0);

  erase();
  if (first_console_row == 1) {
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    mvaddnstr(0, 0, kWindowTitle, COLS);
    attroff(A_REVERSE);
  }
  for (int row = 0; row < console_rows && top + row < static_cast<int>(rows.size()); ++row) {
    mvaddnstr(first_console_row + row, 0, rows[top + row].c_str(), COLS);
  }
  if (status_shown) {
    // With nothing else to say, a terminal too small for the menu says so.
    std::string idle = idle_status_;
    if (COLS < kMenuColumns || LINES < kMenuRows) {
      idle = "Too small: " + std::to_string(COLS) + "x" + std::to_string(LINES) +
             "; the menu needs " + std::to_string(kMenuColumns) + "x" + std::to_string(kMenuRows) +
             " (text scrolls)";
    }
    const std::string text = StatusText(model.status_row(), std::chrono::steady_clock::now(), idle);
    attron(A_REVERSE);
    mvhline(LINES - 1, 0, ' ', COLS);
    mvaddnstr(LINES - 1, 0, text.c_str(), COLS);
    attroff(A_REVERSE);
  }
  move(first_console_row + caret_row - top, std::min(caret_column, COLS - 1));
  refresh();
}

}  // namespace tq9wdemo
