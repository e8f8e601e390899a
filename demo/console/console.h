// The console services the shell and the scenarios use: print a text, read a
// typed line, let pending work run. It keeps the model, has the renderer show
// it, and carries out a requested end at the first safe moment (see quit.h).
#ifndef TQ9WDEMO_CONSOLE_CONSOLE_H
#define TQ9WDEMO_CONSOLE_CONSOLE_H

#include <cstdint>
#include <string>

#include "console/console_model.h"
#include "console/renderer.h"

namespace tq9wdemo {

class Console {
 public:
  explicit Console(Renderer& renderer);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The program's console, for the routines the engine calls back (progress,
  // compare), which get no context of their own. Null when none exists.
  static Console* Active();

  // Prints a text (see ConsoleModel::Print) and returns its last character.
  char Print(const char* text);
  // Prints a printf-style formatted text.
  char Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Waits until a line is typed (at most 81 characters are kept), then
  // prints a line feed. Ends the program instead when an end is requested.
  std::string ReadLine();
  // Lets pending work run without blocking.
  void PumpPending();

  // Long work shown on the status row: its phase, how far it is (a count,
  // of `total` when that is above 0, or a percentage) and the time it takes.
  void BeginPhase(const char* name, int64_t total, bool percent = false);
  void AdvancePhase(int64_t done) { model_.status_row().done = done; }
  void EndPhase();

  const ConsoleModel& model() const { return model_; }

 private:
  // Ends the program when an end was requested and no engine call is running.
  void LeaveIfQuitRequested();

  ConsoleModel model_;
  Renderer& renderer_;
};

// A phase of long work for the length of a scope.
class WorkPhase {
 public:
  WorkPhase(Console& console, const char* name, int64_t total, bool percent = false)
      : console_(console) {
    console_.BeginPhase(name, total, percent);
  }
  ~WorkPhase() { console_.EndPhase(); }
  WorkPhase(const WorkPhase&) = delete;
  WorkPhase& operator=(const WorkPhase&) = delete;

  void Advance(int64_t done) { console_.AdvancePhase(done); }

 private:
  Console& console_;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_CONSOLE_H
