// The status row of the full-screen console, below the console's rows: what
// long work is doing (its phase, a running count or percentage and the
// elapsed time in tenths of a second), and the name of the last status a
// scenario reported ("... Err: 80"). The scenarios' own texts are untouched;
// this row only adds to them, and the plain renderer does not show it.
#ifndef TQ9WDEMO_CONSOLE_STATUS_ROW_H
#define TQ9WDEMO_CONSOLE_STATUS_ROW_H

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq9wdemo {

struct StatusRow {
  using Clock = std::chrono::steady_clock;

  std::string phase;  // empty: no work shown
  int64_t done = 0;
  int64_t total = 0;     // 0: the end is not known
  bool percent = false;  // `done` is a percentage
  bool running = false;
  Clock::time_point start;
  Clock::duration elapsed{};  // of a finished phase

  bool has_status = false;  // a scenario reported a status
  int32_t status = 0;
};

// The row's text at `now`; `idle` when there is nothing else to say.
std::string StatusText(const StatusRow& row, StatusRow::Clock::time_point now,
                       std::string_view idle);

// The status a printed text reports as "Err: N"; false when it reports none.
bool ReportedStatus(std::string_view text, int32_t& status);

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_STATUS_ROW_H
