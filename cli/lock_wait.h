// Waiting for a lock another process holds. The engine never waits: a lock
// that conflicts fails at once with the platform's EAGAIN (or EACCES), so
// the tool tries again until --wait SECONDS have passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvex_cli {

struct CommandLine;

// True for the statuses of a lock refused because another process holds one.
bool held_by_another_process(int32_t status);

// Calls `attempt` until it succeeds, fails for another reason than a lock
// held elsewhere, or `seconds` have passed (0: one attempt); its last status.
int32_t lock_with_wait(double seconds, const std::function<int32_t()>& attempt);

// The message for a failed lock of `what` ("the table", "the index and its
// table"): in plain words when another process holds it, with what to do.
int lock_failure(const std::string& file, const std::string& what, int32_t status, double seconds);

// Reads --wait SECONDS (a number from 0 to 86400); kExitUsage with the
// message when it is not one.
int read_wait_option(const CommandLine& line, const char* command, double* seconds);

}  // namespace tarvex_cli
