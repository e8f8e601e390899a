// The terminal renderer: a full-screen curses window redrawn from the model.
// The first row is the window's caption; the console's rows follow. The
// caret stands at the model's caret while a line is read.
//
// Repainting is throttled: the screen is redrawn when input is awaited, when
// a key is typed, and otherwise at most kRepaintInterval apart, so that a
// million progress prints cost little more than the prints themselves.
#ifndef TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H
#define TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H

#include <chrono>
#include <deque>
#include <memory>

#include "console/renderer.h"

namespace tq9wdemo {

class TerminalRenderer : public Renderer {
 public:
  static constexpr const char* kWindowTitle = "Tarvex 2 Demo Starter for Windows";
  static constexpr auto kRepaintInterval = std::chrono::milliseconds(40);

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
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_TERMINAL_RENDERER_H
