// Runs the tq9wdemo program built beside these tests, in a directory of the
// test's own, and reads what it leaves behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/file_bytes.h"

namespace tq9wdemo::test {

// The program under test.
const char* ProgramPath();

struct PlainRun {
  int exit_code = -1;  // -1: did not exit normally
  std::string output;
};

// Runs the program with --plain in `directory`, its input being `input`.
PlainRun RunPlain(const std::string& directory, const std::string& input);

// A program started in the background; its output goes to a file.
struct BackgroundRun {
  pid_t pid = -1;
  std::string output_file;
};
BackgroundRun StartPlain(const std::string& directory, const std::string& input);
// Waits for it to end; the exit code, or -1 when a signal ended it.
int WaitForExit(const BackgroundRun& run);

// Whole file as bytes (tests/support).
using tarvex::test::read_file_bytes;

// The numbers of a DBF header, and the bytes of its records.
struct DataFile {
  uint32_t record_count = 0;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  std::string bytes;
  std::string Record(uint32_t number) const;  // 1-based, deletion flag first
};
DataFile ReadDataFile(const std::string& path);

// Polls `condition` every 20 ms for up to `seconds`; true once it holds.
bool WaitUntil(double seconds, const std::function<bool()>& condition);

}  // namespace tq9wdemo::test
