#include "report.h"

#include <cstdio>

#include "status_names.h"

namespace tarvex_cli {

int fail(const std::string& file, const std::string& what, int32_t status) {
  return fail(file, what + ": status " + describe_status(status));
}

int fail(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "tarvex: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ", what.c_str());
  return kExitFailed;
}

void warn(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "tarvex: warning: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ",
               what.c_str());
}

}  // namespace tarvex_cli
