#include "console/terminal_renderer.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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
  erase();
  attron(A_REVERSE);
  mvhline(0, 0, ' ', COLS);
  mvaddnstr(0, 0, kWindowTitle, COLS);
  attroff(A_REVERSE);
  // Rows below the bottom edge are not shown; the console never scrolls.
  const int shown = std::min(static_cast<int>(screen.rows.size()), LINES - 1);
  std::string cells;
  for (int row = 0; row < shown; ++row) {
    cells = screen.rows[row];
    std::transform(cells.begin(), cells.end(), cells.begin(), CellCharacter);
    mvaddnstr(row + 1, 0, cells.c_str(), COLS);
  }
  move(std::min(screen.caret_row + 1, LINES - 1), std::min(screen.caret_column, COLS - 1));
  refresh();
}

}  // namespace tq9wdemo
