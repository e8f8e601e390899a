#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "console/engine_call.h"
#include "console/quit.h"

namespace tq9wdemo {

namespace {
Console* active_console = nullptr;
}  // namespace

Console::Console(Renderer& renderer) : renderer_(renderer) { active_console = this; }

Console::~Console() {
  if (active_console == this) active_console = nullptr;
}

Console* Console::Active() { return active_console; }

char Console::Print(const char* text) {
  const char last = model_.Print(text);
  StatusRow& status = model_.status_row();
  if (ReportedStatus(model_.last_print(), status.status)) status.has_status = true;
  renderer_.Printed(model_, model_.last_print());
  PumpPending();
  return last;
}

char Console::Printf(const char* format, ...) {
  // Longer than any text the console keeps (81 characters).
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return Print(text);
}

std::string Console::ReadLine() {
  model_.BeginLine();
  renderer_.BeginRead(model_);
  while (!model_.line_complete()) {
    LeaveIfQuitRequested();
    char key = 0;
    if (!renderer_.WaitKey(model_, key)) {
      RequestQuit(kQuitNormally);
      // Inside an engine call leaving has to wait: hand back what was typed.
      if (InsideEngineCall()) break;
      continue;  // leaves at the top of the loop
    }
    model_.Type(key);
    renderer_.Typed(model_);
  }
  std::string line = model_.TakeLine();
  renderer_.EndRead(model_, line);
  Print("\n");
  return line;
}

void Console::PumpPending() {
  renderer_.Pump(model_);
  LeaveIfQuitRequested();
}

void Console::BeginPhase(const char* name, int64_t total, bool percent) {
  StatusRow& status = model_.status_row();
  status.phase = name;
  status.done = 0;
  status.total = total;
  status.percent = percent;
  status.running = true;
  status.has_status = false;
  status.start = StatusRow::Clock::now();
}

void Console::EndPhase() {
  StatusRow& status = model_.status_row();
  if (!status.running) return;
  status.running = false;
  status.elapsed = StatusRow::Clock::now() - status.start;
}

void Console::LeaveIfQuitRequested() {
  if (!QuitRequested() || InsideEngineCall()) return;
  renderer_.Close();
  // exit() runs the at-exit list: the engine's exit routine closes every
  // file still open and frees what the engine holds.
  std::exit(QuitExitCode());
}

}  // namespace tq9wdemo
