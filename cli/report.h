// How the tool speaks: messages on standard error that name the file, what
// failed and the status with its name, and the exit statuses of every
// command.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex_cli {

// Exit statuses: 0 done (check: the index is sound), 1 failed or found
// damage, 2 the command line was wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "tarvex: FILE: WHAT: status N NAME (meaning)" on standard error (FILE with
// its control bytes escaped, see shown_name); returns
// kExitFailed so that a command can `return fail(...)`.
int fail(const std::string& file, const std::string& what, int32_t status);
// "tarvex: FILE: WHAT" on standard error; returns kExitFailed.
int fail(const std::string& file, const std::string& what);
// "tarvex: warning: FILE: WHAT" on standard error.
void warn(const std::string& file, const std::string& what);

}  // namespace tarvex_cli
