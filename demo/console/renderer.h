// A renderer shows the console model and delivers typed characters. Two
// exist: the full-screen terminal renderer and the plain renderer for pipes
// and scripts. Neither decides when the program ends; they report what they
// see (end of input, a closed terminal) through the quit request.
#ifndef TQ9WDEMO_CONSOLE_RENDERER_H
#define TQ9WDEMO_CONSOLE_RENDERER_H

#include <string_view>

#include "console/console_model.h"

namespace tq9wdemo {

class Renderer {
 public:
  virtual ~Renderer() = default;

  // A print was stored; `stored` is the text as the model kept it.
  virtual void Printed(const ConsoleModel& model, std::string_view stored) = 0;
  // Lets pending work run without blocking: repaint when due, take pending
  // key presses and resizes.
  virtual void Pump(const ConsoleModel& model) = 0;
  // A line is about to be read: show the caret.
  virtual void BeginRead(const ConsoleModel& model) = 0;
  // Waits for the next typed character. Returns false when none will come
  // (a quit was requested, input ended or the terminal went away).
  virtual bool WaitKey(const ConsoleModel& model, char& key) = 0;
  // The model took a typed character: show it at once.
  virtual void Typed(const ConsoleModel& model) = 0;
  // The line is complete: hide the caret; `line` is what was accepted.
  virtual void EndRead(const ConsoleModel& model, std::string_view line) = 0;
  // Puts the terminal back as it was found. Safe to call twice.
  virtual void Close() = 0;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_RENDERER_H
