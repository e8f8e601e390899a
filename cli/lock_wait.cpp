/*
 * Retries a lock until it stops failing with EAGAIN or EACCES or a deadline passes, pausing 50 ms
 * between tries, and words the failures. read_wait_option turns --wait into the seconds that
 * lock_with_wait and lock_failure both take. Callers read the option, lock with the wait, and on
 * failure pass the same seconds to lock_failure.
 */
#include "lock_wait.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands.h"
#include "report.h"

namespace tarvex_cli {
namespace {

// One day, in seconds.
constexpr double kMaxWait = 86400;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

bool held_by_another_process(int32_t status) { return status == EAGAIN || status == EACCES; }

int32_t lock_with_wait(double seconds, const std::function<int32_t()>& attempt) {
  // The deadline is fixed before the first attempt. With 0 seconds it is already past after that
  // attempt, so exactly one try is made.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  for (;;) {
    const int32_t status = attempt();
    // The last status is returned whether it is success, another error or a lock still held.
    if (!held_by_another_process(status) || std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

int lock_failure(const std::string& file, const std::string& what, int32_t status, double seconds) {
  // Failures other than a held lock get the generic message with the status.
  if (!held_by_another_process(status)) return fail(file, "cannot lock " + what, status);
  const std::string waited =
      seconds > 0 ? " and still held it after " + seconds_text(seconds) + " seconds" : "";
  return fail(file, "another process holds a lock on " + what + waited +
                        "; nothing was done. Try again when it has finished, or let the "
                        "command wait for it with --wait SECONDS");
}

int read_wait_option(const CommandLine& line, const char* command, double* seconds) {
  *seconds = 0;
  const std::string text = line.value("--wait");
  if (text.empty()) return kExitOk;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The range test is written as !(...) so that NaN, which fails every comparison, is refused
  // along with overflow, trailing text and an empty parse.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(value >= 0 && value <= kMaxWait)) {
    std::fprintf(stderr, "tarvex %s: --wait takes a number of seconds from 0 to 86400, not '%s'\n",
                 command, text.c_str());
    return kExitUsage;
  }
  *seconds = value;
  return kExitOk;
}

}  // namespace tarvex_cli
