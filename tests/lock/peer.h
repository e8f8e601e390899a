// A second process working on the same files as a test: locks are only worth
// testing between real processes.
//
// The constructor forks. The child restarts its copy of the engine (EXIT_XB
// closes the child's copies of the test's open files, which leaves the test's
// locks alone because they belong to the test's own open file descriptions;
// then INIT_XB), runs the script and ends with the script's result as its exit
// code. Fork while every open file of the test has a clean header: the child's
// EXIT_XB would otherwise write it.
//
// The two sides talk in lines over two pipes: the child tells the test what
// it got (usually a status), the test tells the child when to go on. Every
// wait gives up after a timeout, so a broken test fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tarvex::test {

class Peer {
 public:
  using Script = std::function<int(Peer&)>;
  static constexpr int kTimeoutMs = 60000;

  explicit Peer(const Script& script);
  ~Peer();  // kills a child still running and reaps it
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Test side.
  // Next line from the child; "<timeout>" or "<eof>".
  std::string receive(int timeout_ms = kTimeoutMs);
  void send(const std::string& line);
  // Waits for the child: its exit code, or 128 + signal (the child is killed
  // after the timeout).
  int finish(int timeout_ms = kTimeoutMs);

  // Child side.
  void tell(const std::string& line);
  void tell(int32_t status) { tell(std::to_string(status)); }
  std::string listen();  // next line from the test

 private:
  static std::string read_line(int fd, int timeout_ms);
  static void write_line(int fd, const std::string& line);

  pid_t pid_ = -1;
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
};

}  // namespace tarvex::test
