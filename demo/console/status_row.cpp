/*
 * Builds the status row's text from a StatusRow and reads the status a printed text reports. A
 * reported status is shown only while no phase runs; otherwise the phase with its count or
 * percentage and its elapsed or running time.
 */
#include "console/status_row.h"

#include <cstdio>
#include <cstdlib>

#include "status_names.h"

namespace tq9wdemo {

namespace {

// 1234567 as "1,234,567".
std::string Grouped(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it: for "1234567" (7
    // digits) at i = 1 and 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Seconds(StatusRow::Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

}  // namespace

std::string StatusText(const StatusRow& row, StatusRow::Clock::time_point now,
                       std::string_view idle) {
  // A status reported during a phase waits until EndPhase; BeginPhase clears has_status.
  if (row.has_status && !row.running) {
    return "Err: " + tarvex_cli::describe_status(row.status);
  }
  if (row.phase.empty()) return std::string(idle);
  std::string text = row.phase + ": ";
  if (row.percent) {
    text += std::to_string(row.done) + "%";
  } else {
    text += Grouped(row.done);
    if (row.total > 0) {
      text +=
          " of " + Grouped(row.total) + " (" + std::to_string(row.done * 100 / row.total) + "%)";
    }
  }
  if (row.running) return text + ", " + Seconds(now - row.start);
  return text + " in " + Seconds(row.elapsed);
}

bool ReportedStatus(std::string_view text, int32_t& status) {
  // rfind takes the last "Err:" in the text; strtol skips spaces after it, so "... Err: 80" gives
  // 80, and no digits gives false.
  const size_t at = text.rfind("Err:");
  if (at == std::string_view::npos) return false;
  const std::string rest(text.substr(at + 4));
  char* end = nullptr;
  const long value = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str()) return false;
  status = static_cast<int32_t>(value);
  return true;
}

}  // namespace tq9wdemo
