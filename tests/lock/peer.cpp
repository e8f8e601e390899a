/*
 * Runs a test script in a forked child and links it to the test by two pipes that carry
 * newline-ended text lines. The test sends on to_child_ and receives on from_child_, and the child
 * listens and tells on the other ends. Each side closes the ends it does not use, so once the last
 * writer closes, the reader sees end of file. finish or the destructor reaps the child, and finish
 * sets pid_ to -1 so the destructor does not kill it again.
 */
#include "peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/engine_test.h"

namespace tarvex::test {
Peer::Peer(const Script& script) {
  if (pipe(to_child_) != 0 || pipe(from_child_) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  if (pid_ == 0) {
    close(to_child_[1]);
    close(from_child_[0]);
    // Exit code 100 means the engine restart failed and the script never ran.
    int code = 100;
    if (exit_engine() == 0 && init_engine() == 0) code = script(*this);
    // _exit skips stdio flushing, so the script's buffered output is flushed here.
    std::fflush(nullptr);
    _exit(code);
  }
  close(to_child_[0]);
  close(from_child_[1]);
}

Peer::~Peer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {to_child_[1], from_child_[0]}) {
    if (fd >= 0) close(fd);
  }
}

std::string Peer::read_line(int fd, int timeout_ms) {
  std::string line;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    // Each byte waits up to timeout_ms on its own, and a poll error also reads as "<timeout>".
    if (poll(&waiting, 1, timeout_ms) <= 0) return "<timeout>";
    char c = 0;
    // Reading one byte at a time takes nothing past the newline out of the pipe; a partial line
    // before end of file is dropped.
    if (read(fd, &c, 1) != 1) return "<eof>";
    if (c == '\n') return line;
    line += c;
  }
}

void Peer::write_line(int fd, const std::string& line) {
  std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string Peer::receive(int timeout_ms) { return read_line(from_child_[0], timeout_ms); }
void Peer::send(const std::string& line) { write_line(to_child_[1], line); }
void Peer::tell(const std::string& line) { write_line(from_child_[1], line); }
std::string Peer::listen() { return read_line(to_child_[0], kTimeoutMs); }

int Peer::finish(int timeout_ms) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // The child may still be waiting for a word from the test: closing our end
  // of its input lets it see the end.
  if (to_child_[1] >= 0) {
    close(to_child_[1]);
    to_child_[1] = -1;
  }
  // Polls every 10 ms; once timeout_ms has passed, the child is killed and then reaped.
  for (int waited_ms = 0; waitpid(pid_, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= timeout_ms) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
  // A status that shows neither a normal exit nor a signal gives 128.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace tarvex::test
