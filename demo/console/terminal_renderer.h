// The terminal renderer: a full-screen curses window redrawn from the model.
// The first row is the window's caption and the last the status row; the
// console's rows lie between. A console row wider than the terminal wraps,
// and when the rows do not fit, the window scrolls as a console does: the
// row with the caret is always the lowest shown, so a prompt and what is
// typed after it stay visible. A terminal too small for the menu says so on
// the status row. The caret stands at the model's caret while a line is read.
//
// Repainting is throttled: the screen is redrawn when input is awaited, when
// a key is typed, and otherwise at most kRepaintInterval apart, so that a
// million progress prints cost little more than the prints themselves.
#ifndef TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H
#define TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "console/renderer.h"

namespace tq9wdemo {

class TerminalRenderer : public Renderer {
 public:
  static constexpr const char* kWindowTitle = "Tarvex 2 Demo Starter for Windows";
  static constexpr auto kRepaintInterval = std::chrono::milliseconds(40);
  // The menu needs this many columns and rows, caption and status row included.
  static constexpr int kMenuColumns = 80;
  static constexpr int kMenuRows = 18;

  // Takes over the terminal on standard input and output; null when the
  // terminal cannot be driven (unknown terminal type).
  static std::unique_ptr<TerminalRenderer> Open();
  ~TerminalRenderer() override;

  void Printed(const ConsoleModel&, std::string_view) override {}
  void Pump(const ConsoleModel& model) override;
  void BeginRead(const ConsoleModel& model) override;
  bool WaitKey(const ConsoleModel& model, char& key) override;
  void Typed(const ConsoleModel& model) override { Paint(model); }
  void EndRead(const ConsoleModel& model, std::string_view line) override;
  void Close() override;

  // What the status row says when nothing else is going on.
  void set_idle_status(std::string text) { idle_status_ = std::move(text); }

 private:
  TerminalRenderer() = default;
  // Takes every key press waiting at the terminal into the type-ahead queue
  // (resizes are taken by curses itself on the way).
  void TakePendingKeys();
  void Paint(const ConsoleModel& model);

  void* screen_ = nullptr;  // the curses SCREEN
  bool open_ = false;
  std::deque<int> type_ahead_;
  std::chrono::steady_clock::time_point last_paint_;
  std::string idle_status_;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H
