// The plain renderer: every print goes to the output as the text the model
// stored, typed lines come from the input one line at a time. It serves
// pipes and scripts, so that every scenario can be run and checked without a
// terminal. The end of the input counts as the window being closed.
#ifndef TQ9WDEMO_CONSOLE_PLAIN_RENDERER_H
#define TQ9WDEMO_CONSOLE_PLAIN_RENDERER_H

#include <chrono>
#include <cstdio>

#include "console/renderer.h"

namespace tq9wdemo {

class PlainRenderer : public Renderer {
 public:
  // Reads from the file descriptor `input`, writes to `output`. With
  // `echo_input` each accepted line is written after its prompt, as a
  // terminal would have echoed it (for input that does not come from one).
  PlainRenderer(int input, std::FILE* output, bool echo_input);

  void Printed(const ConsoleModel& model, std::string_view stored) override;
  void Pump(const ConsoleModel& model) override;
  void BeginRead(const ConsoleModel& model) override;
  bool WaitKey(const ConsoleModel& model, char& key) override;
  void Typed(const ConsoleModel&) override {}
  void EndRead(const ConsoleModel& model, std::string_view line) override;
  void Close() override;

 private:
  // The next input byte; false at the end of the input or on a quit request.
  bool NextByte(char& byte);
  void Write(std::string_view text);
  void Flush();

  int input_;
  std::FILE* output_;
  bool echo_input_;
  char buffer_[4096];
  size_t buffered_ = 0;
  size_t next_ = 0;
  bool input_ended_ = false;
  // The model ended the line before its line feed (81 characters typed): the
  // rest of that input line is dropped, so each read takes one input line.
  bool last_key_was_line_end_ = true;
  bool skip_rest_of_line_ = false;
  std::chrono::steady_clock::time_point last_flush_;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_PLAIN_RENDERER_H
