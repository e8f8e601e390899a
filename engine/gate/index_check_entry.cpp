// TarvexCheckIndex: the index checker offered to hosts and tools. It is a
// plain function beside the CallGate rather than a function code, because
// every code from 1 to 101 is either an operation with a fixed pack or a
// reserved code that must keep answering 8300. It takes the engine mutex as a
// mutex-required code does and only reads the index.
#include <cstdio>
#include <cstring>

#include "gate/engine_mutex_call.h"
#include "index/index_checker.h"

namespace tarvex {
namespace {

struct CheckRequest {
  int32_t handle;
  char* report;
  size_t report_size;
};

int32_t check_under_mutex(void* argument) {
  auto* request = static_cast<CheckRequest*>(argument);
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(request->handle, &icb)) return status;
  IndexCheckReport report{};
  int32_t status = index_usable(icb);
  if (status != 0) {
    std::snprintf(report.text, sizeof report.text,
                  "status %d: the index was not closed cleanly (its writer stopped "
                  "part-way); rebuild it with REINDEX_XB",
                  status);
  } else if ((status = index_behind_table(icb)) != 0) {
    std::snprintf(report.text, sizeof report.text,
                  "status %d: the table was packed after the index was built, so its keys "
                  "name old record numbers; rebuild it with REINDEX_XB",
                  status);
  } else {
    status = check_index(icb, &report);
  }
  if (request->report != nullptr && request->report_size > 0) {
    const size_t length = strnlen(report.text, sizeof report.text);
    const size_t kept = length < request->report_size ? length : request->report_size - 1;
    std::memcpy(request->report, report.text, kept);
    request->report[kept] = '\0';
  }
  return status;
}

}  // namespace
}  // namespace tarvex

extern "C" int32_t TarvexCheckIndex(int32_t index_handle, char* report, size_t report_size) {
  tarvex::CheckRequest request{index_handle, report, report_size};
  if (report != nullptr && report_size > 0) report[0] = '\0';
  return tarvex::call_under_engine_mutex(tarvex::check_under_mutex, &request);
}
