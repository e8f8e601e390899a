// Entry 7, many files at once: the engine's maximum where the process may
// open that many files, a lower open-files limit that runs out of handles
// first, and a file in the way of one the entry creates. Every file the
// entry created is gone afterwards, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "entry_runs.h"
#include "program_runner.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

// "Created: 1\r" to "Created: n\r" and so on: a progress line per file.
std::string Counting(const std::string& before, int n, const std::string& after) {
  std::string text;
  for (int k = 1; k <= n; ++k) text += before + std::to_string(k) + after + "\r";
  return text;
}

// The run of entry 7 whose phases all went through with n files of each
// kind, `asked` being the answer.
std::string AllPhases(const std::string& asked, int n) {
  const std::string ns = std::to_string(n);
  return Opening(7) + "Max files to generate (half data+half index)? (max 1024): " + asked +
         "\nUsing " + ns + " data and " + ns + " index files for a total of " +
         std::to_string(2 * n) + " files\n\n" + Counting("Created: ", n, "") + "Created: " + ns +
         " data files - took # secs.\n" + Counting(" Opened: ", n, "") + " Opened: " + ns +
         " data files - took # secs.\n\n" + Counting("Created: ", n, "") + "Created: " + ns +
         " index files- took # secs.\n" + Counting(" Opened: ", n, "") + " Opened: " + ns +
         " index files- took # secs.\n\n" + Counting(" Closed: ", n, "") + " Closed: " + ns +
         " index files- took # secs.\n" + Counting(" Closed: ", n, "") + " Closed: " + ns +
         " data files - took # secs.\n\n" + Counting("Deleted: ", n, " index files") +
         "Deleted: " + ns + " index files- took # secs.\n" +
         Counting("Deleted: ", n, " data files") + "Deleted: " + ns +
         " data files - took # secs.\n\n" + "Total time: # seconds.\n" + kPauseAndEcho;
}

class ManyFilesTest : public tarvex::test::TempDirTest {
 protected:
  // The names in the test's directory other than the harness's own files.
  std::vector<std::string> FilesLeft() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      const std::string name = entry.path().filename();
      if (name != "input.txt" && name != "output.txt") names.push_back(name);
    }
    return names;
  }
};

TEST_F(ManyFilesTest, AtTheEngineMaximumEveryFileIsOpenedAtOnceAndEveryFileDeleted) {
  rlimit limit = {};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  // The engine raises the soft limit to 1030 at start-up, if the hard one allows it.
  if (limit.rlim_max < 1030) GTEST_SKIP() << "the process may not open 1030 files here";
  const std::vector<EntryRun> runs = RunEntries(dir(), "7\n1024\n\n7\n1\n\n0\n");
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(AllPhases("1024", 512), runs[0].text);
  // An answer below 2 makes one file of each kind.
  EXPECT_EQ(AllPhases("1", 1), runs[1].text);
  EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(ManyFilesTest, RunningOutOfHandlesIsReportedTwiceAndEveryFileCreatedIsDeleted) {
  // The data files run out of handles (512 of them), or the index files
  // (150 data files fit, 150 more index files do not).
  std::ofstream(path("input.txt")) << "7\n1024\n\n7\n300\n\n0\n";
  int status = -1;
  RunCommand("cd '" + dir() + "' && (ulimit -n 200 && exec '" + ProgramPath() +
                 "' --plain) < input.txt > output.txt",
             &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<EntryRun> runs = SplitRuns(read_file_bytes(path("output.txt")));
  ASSERT_EQ(2u, runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const bool data_ran_out = i == 0;
    SCOPED_TRACE(data_ran_out ? "data files" : "index files");
    const std::string& text = runs[i].text;
    // Which file could not be opened depends on what the process holds
    // besides; the rest follows from it.
    const std::string failed = data_ran_out ? "Failed data file #" : "Failed index file #";
    const size_t at = text.find(failed);
    ASSERT_NE(std::string::npos, at) << text.substr(0, 400);
    const int failed_file = std::atoi(text.c_str() + at + failed.size());
    const int n = data_ran_out ? 512 : 150;
    const int open_files = data_ran_out ? failed_file - 1 : n + failed_file - 1;
    // Nearly all of the 200 descriptors; three are the standard streams.
    EXPECT_GE(open_files, 180);
    EXPECT_LE(open_files, 197);
    const std::string ns = std::to_string(n);
    const std::string opened = std::to_string(failed_file - 1);
    const std::string out_of_handles =
        "You ran out of handles after " + std::to_string(open_files) + " handles.\n\n";
    std::string expected =
        Opening(7) + "Max files to generate (half data+half index)? (max 1024): " +
        (data_ran_out ? "1024" : "300") + "\nUsing " + ns + " data and " + ns +
        " index files for a total of " + std::to_string(2 * n) + " files\n\n" +
        Counting("Created: ", n, "") + "Created: " + ns + " data files - took # secs.\n";
    if (data_ran_out) {
      expected += Counting(" Opened: ", failed_file - 1, "") + failed +
                  std::to_string(failed_file) + " open.    Err: 24\n\n" + out_of_handles +
                  " Closed: 0 index files- took # secs.\n" +
                  Counting(" Closed: ", failed_file - 1, "") + " Closed: " + opened +
                  " data files - took # secs.\n\n" + "Deleted: 0 index files- took # secs.\n";
    } else {
      expected += Counting(" Opened: ", n, "") + " Opened: " + ns +
                  " data files - took # secs.\n\n" + Counting("Created: ", n, "") +
                  "Created: " + ns + " index files- took # secs.\n" +
                  Counting(" Opened: ", failed_file - 1, "") + failed +
                  std::to_string(failed_file) + " open.    Err: 24\n\n" + out_of_handles +
                  Counting(" Closed: ", failed_file - 1, "") + " Closed: " + opened +
                  " index files- took # secs.\n" + Counting(" Closed: ", n, "") + " Closed: " + ns +
                  " data files - took # secs.\n\n" + Counting("Deleted: ", n, " index files") +
                  "Deleted: " + ns + " index files- took # secs.\n";
    }
    expected +=
        Counting("Deleted: ", n, " data files") + "Deleted: " + ns +
        " data files - took # secs.\n\nTotal time: # seconds.\n\nRepeat:  " + out_of_handles +
        kPauseAndEcho;
    EXPECT_EQ(expected, text);
  }
  EXPECT_TRUE(FilesLeft().empty());
}

// The program with an input pipe the test writes to as the run goes on.
class InteractiveRun {
 public:
  explicit InteractiveRun(const std::string& directory) : output_(directory + "/output.txt") {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    char plain[] = "--plain";
    char* argv[] = {const_cast<char*>(ProgramPath()), plain, nullptr};
    if (posix_spawn(&pid_, ProgramPath(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~InteractiveRun() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  void Type(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(input_, text.data(), text.size()));
  }
  // Waits until the output has shown `text` `times` times.
  bool WaitFor(const std::string& text, int times = 1) {
    return WaitUntil(30, [&] {
      const std::string output = read_file_bytes(output_);
      int seen = 0;
      for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++seen;
      }
      return seen >= times;
    });
  }
  std::string Output() const { return MaskSeconds(read_file_bytes(output_)); }

 private:
  std::string output_;
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST_F(ManyFilesTest, FilesAreNamedAfterTheProcessAndOnlyThoseItCreatedAreDeleted) {
  InteractiveRun run(dir());
  ASSERT_GT(run.pid(), 0);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "$%4.4x", static_cast<unsigned>(run.pid()) & 0xFFFFu);
  const std::string kPrompt = "(max 1024): ";
  // A directory in the way of index file 3, then of data file 2.
  run.Type("7\n");
  ASSERT_TRUE(run.WaitFor(kPrompt)) << run.Output();
  ASSERT_EQ(0, mkdir(path(std::string(prefix) + "003.ix3").c_str(), 0755));
  run.Type("8\n");
  ASSERT_TRUE(run.WaitFor("Press ENTER")) << run.Output();
  run.Type("\n7\n");
  ASSERT_TRUE(run.WaitFor(kPrompt, 2)) << run.Output();
  ASSERT_EQ(0, mkdir(path(std::string(prefix) + "002.dbf").c_str(), 0755));
  run.Type("8\n");
  ASSERT_TRUE(run.WaitFor("Press ENTER", 2)) << run.Output();
  run.Type("\n0\n");
  ASSERT_TRUE(run.WaitFor("Selection: 0\n")) << run.Output();

  const std::string output = run.Output();
  const std::string using_four =
      "Max files to generate (half data+half index)? (max 1024): 8\n"
      "Using 4 data and 4 index files for a total of 8 files\n\n";
  EXPECT_NE(
      std::string::npos,
      output.find(
          Opening(7) + using_four + Counting("Created: ", 4, "") +
          "Created: 4 data files - took # secs.\n" + Counting(" Opened: ", 4, "") +
          " Opened: 4 data files - took # secs.\n\n" + Counting("Created: ", 2, "") +
          "Failed index file #3 create.  Err: 80\n" + " Closed: 0 index files- took # secs.\n" +
          Counting(" Closed: ", 4, "") + " Closed: 4 data files - took # secs.\n\n" +
          Counting("Deleted: ", 2, " index files") + "Deleted: 2 index files- took # secs.\n" +
          Counting("Deleted: ", 4, " data files") +
          "Deleted: 4 data files - took # secs.\n\nTotal time: # seconds.\n" + kPauseAndEcho))
      << output;
  EXPECT_NE(
      std::string::npos,
      output.find(
          Opening(7) + using_four + "Created: 1\r" + "Failed data file #2 create.  Err: 80\n" +
          " Closed: 0 index files- took # secs.\n" + " Closed: 0 data files - took # secs.\n\n" +
          "Deleted: 0 index files- took # secs.\n" + "Deleted: 1 data files\r" +
          "Deleted: 1 data files - took # secs.\n\nTotal time: # seconds.\n" + kPauseAndEcho))
      << output;
  const std::vector<std::string> left = FilesLeft();
  EXPECT_EQ(2u, left.size());
  for (const std::string& name : left) {
    EXPECT_TRUE(name == std::string(prefix) + "003.ix3" || name == std::string(prefix) + "002.dbf")
        << name;
  }
}

}  // namespace
}  // namespace tq9wdemo::test
