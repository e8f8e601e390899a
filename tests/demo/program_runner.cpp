/*
 * Runs the program under test as a child process with --plain, from a directory of the test's own.
 * StartPlain writes the scripted input to input.txt first, since the child's standard input is
 * opened from that file and its standard output goes to output.txt. WaitForExit collects the exit
 * code, and RunPlain chains the two steps and then reads the output file. The environment variable
 * set at static start-up is inherited by every child, so each run keeps its tables in the folder
 * it starts in. ReadDataFile and WaitUntil help tests inspect what a run left behind and poll for
 * output.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tq9wdemo::test {

namespace {

// Every run here (plain or in a tmux pane, which inherits this environment)
// keeps the demo's tables in the folder it starts in: the test's own.
[[maybe_unused]] const bool kTablesInStartFolder = setenv("TARVEX_DEMO_DIR", ".", 1) == 0;

}  // namespace

const char* ProgramPath() { return TQ9WDEMO_PROGRAM; }

BackgroundRun StartPlain(const std::string& directory, const std::string& input) {
  BackgroundRun run;
  const std::string input_file = directory + "/input.txt";
  run.output_file = directory + "/output.txt";
  EXPECT_TRUE(tarvex::test::write_file_bytes(input_file, input)) << input_file;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, run.output_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child changes into `directory`, so the program's relative file names, and its tables, land
  // there and not in the test runner's folder.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  char plain[] = "--plain";
  char* argv[] = {const_cast<char*>(ProgramPath()), plain, nullptr};
  const int failed = posix_spawn(&run.pid, ProgramPath(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(0, failed) << "cannot start " << ProgramPath();
  // A pid of -1 makes WaitForExit return -1 at once instead of waiting on an unknown process.
  if (failed != 0) run.pid = -1;
  return run;
}

int WaitForExit(const BackgroundRun& run) {
  if (run.pid < 0) return -1;
  int status = 0;
  if (waitpid(run.pid, &status, 0) != run.pid) return -1;
  // A run ended by a signal has no exit code, so it gives -1, like a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PlainRun RunPlain(const std::string& directory, const std::string& input) {
  const BackgroundRun background = StartPlain(directory, input);
  PlainRun run;
  run.exit_code = WaitForExit(background);
  run.output = read_file_bytes(background.output_file);
  return run;
}

std::string DataFile::Record(uint32_t number) const {
  // Record numbers are 1-based: with a 65-byte header and 56-byte records, record 2 starts at byte
  // 65 + 56 = 121.
  return bytes.substr(header_length + (number - 1) * record_length, record_length);
}

DataFile ReadDataFile(const std::string& path) {
  DataFile file;
  file.bytes = read_file_bytes(path);
  if (file.bytes.size() < 32) {
    ADD_FAILURE() << path << " is not a data file";
    return file;
  }
  // The record count is a little-endian 32-bit value at byte 4; the header and record lengths are
  // 16-bit values at bytes 8 and 10.
  file.record_count = tarvex::test::le32_at(file.bytes, 4);
  file.header_length = tarvex::test::le16_at(file.bytes, 8);
  file.record_length = tarvex::test::le16_at(file.bytes, 10);
  return file;
}

bool WaitUntil(double seconds, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it is checked at least once even when
  // `seconds` is 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tq9wdemo::test
