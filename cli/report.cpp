/*
 * Writes the tool's error and warning lines on standard error with the file name escaped. Each
 * message also goes to note_problem so that a JSON report can carry it. Both fail overloads return
 * kExitFailed.
 */
#include "report.h"

#include <cstdio>

#include "output.h"
#include "status_names.h"

namespace tarvex_cli {

int fail(const std::string& file, const std::string& what, int32_t status) {
  return fail(file, what + ": status " + describe_status(status));
}

int fail(const std::string& file, const std::string& what) {
  const std::string name = shown_name(file);
  std::fprintf(stderr, "tarvex: %s%s%s\n", name.c_str(), file.empty() ? "" : ": ", what.c_str());
  // The kept message leaves out the file name.
  note_problem(what);
  return kExitFailed;
}

void warn(const std::string& file, const std::string& what) {
  const std::string name = shown_name(file);
  std::fprintf(stderr, "tarvex: warning: %s%s%s\n", name.c_str(), file.empty() ? "" : ": ",
               what.c_str());
  note_problem("warning: " + what);
}

}  // namespace tarvex_cli
