/*
 * Writes each stored print to the output stream and delivers input one byte at a time from a
 * buffered descriptor. Output is flushed before every read, on Close, and from Pump at most every
 * 100 ms; a failed write or flush turns into a quit request.
 */
#include "console/plain_renderer.h"

#include <unistd.h>

#include <cerrno>

#include "console/quit.h"

namespace tq9wdemo {

namespace {
// Output reaches a reader that watches a pipe a few times a second.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
}  // namespace

PlainRenderer::PlainRenderer(int input, std::FILE* output, bool echo_input)
    : input_(input), output_(output), echo_input_(echo_input) {}

void PlainRenderer::Printed(const ConsoleModel&, std::string_view stored) { Write(stored); }

void PlainRenderer::Pump(const ConsoleModel&) {
  const auto now = std::chrono::steady_clock::now();
  // last_flush_ starts at the clock's epoch, so the first pump flushes.
  if (now - last_flush_ < kFlushInterval) return;
  last_flush_ = now;
  Flush();
}

void PlainRenderer::BeginRead(const ConsoleModel&) {
  Flush();
  if (skip_rest_of_line_) {
    char byte = 0;
    while (NextByte(byte) && byte != '\n') {
    }
    skip_rest_of_line_ = false;
  }
}

bool PlainRenderer::WaitKey(const ConsoleModel&, char& key) {
  char byte = 0;
  do {
    if (!NextByte(byte)) return false;
  } while (byte == '\r');  // lines may end in CR LF
  last_key_was_line_end_ = byte == '\n';
  if (byte == '\n') {
    key = ConsoleModel::kEnter;
  } else if (byte == 127) {
    key = ConsoleModel::kBackspace;
  } else {
    key = byte;
  }
  return true;
}

void PlainRenderer::EndRead(const ConsoleModel&, std::string_view line) {
  if (echo_input_) Write(line);
  // A line ended by length rather than '\n' leaves the rest of its input line unread; BeginRead
  // discards it.
  skip_rest_of_line_ = !last_key_was_line_end_;
}

void PlainRenderer::Close() { Flush(); }

bool PlainRenderer::NextByte(char& byte) {
  while (next_ == buffered_) {
    // Bytes already buffered are still delivered after a quit request. A signal interrupting read
    // returns EINTR, and the loop then sees the request here.
    if (input_ended_ || QuitRequested()) return false;
    const ssize_t got = read(input_, buffer_, sizeof buffer_);
    if (got < 0 && errno == EINTR) continue;
    // End of file and read errors both end the input for good.
    if (got <= 0) {
      input_ended_ = true;
      return false;
    }
    buffered_ = static_cast<size_t>(got);
    next_ = 0;
  }
  byte = buffer_[next_++];
  return true;
}

void PlainRenderer::Write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), output_) != text.size()) {
    RequestQuit(kQuitNormally);  // nobody reads any more
  }
}

void PlainRenderer::Flush() {
  if (std::fflush(output_) != 0) RequestQuit(kQuitNormally);
}

}  // namespace tq9wdemo
