// The full-screen terminal renderer driven as a person would: tq9wdemo runs
// in a tmux pane, answers are typed with send-keys and the screen is read
// with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

// Runs a command and returns its standard output.
std::string Capture(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, got);
    }
    pclose(pipe);
  }
  return output;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A tmux server of its own with one 100 x 40 pane running a shell.
class TmuxPane {
 public:
  // The pane runs `command`, by default an interactive shell.
  explicit TmuxPane(const std::string& directory, const std::string& command = "env PS1='$ ' sh")
      : tmux_("tmux -L tq9wdemo-test-" + std::to_string(getpid()) + " -f /dev/null ") {
    ok_ = std::system((tmux_ + "new-session -d -x 100 -y 40 -c " + Quoted(directory) + " " +
                       Quoted(command))
                          .c_str()) == 0;
  }
  ~TmuxPane() { Close(); }
  // Closes the pane's terminal, as closing a terminal window does.
  void Close() { std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }
  void Keys(const std::string& keys) { std::system((tmux_ + "send-keys " + keys).c_str()); }
  bool ok() const { return ok_; }

  void Type(const std::string& text) {
    std::system((tmux_ + "send-keys -l " + Quoted(text)).c_str());
  }
  void Enter() { std::system((tmux_ + "send-keys Enter").c_str()); }
  void Line(const std::string& text) {
    Type(text);
    Enter();
  }

  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    std::istringstream lines(Capture(tmux_ + "capture-pane -p"));
    for (std::string row; std::getline(lines, row);) {
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }
  bool Shows(const std::string& text) {
    const std::vector<std::string> rows = Screen();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
  }
  // Waits up to `seconds` for a row that contains `text`.
  bool WaitFor(const std::string& text, double seconds = 20) {
    return WaitUntil(seconds, [&] { return Shows(text); });
  }
  std::string Dump() {
    std::string all;
    for (const std::string& row : Screen()) all += row + "\n";
    return all;
  }

 private:
  std::string tmux_;
  bool ok_ = false;
};

int RowsContaining(const std::vector<std::string>& rows, const std::string& text) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
    return row.find(text) != std::string::npos;
  }));
}

class TerminalTest : public tarvex::test::TempDirTest {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed (.ci/run installs it)";
    }
  }

  // Starts the program from the pane's shell and waits for its menu.
  void StartFromShell(TmuxPane& pane) {
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitFor("$"));
    pane.Line(std::string(ProgramPath()) + "; echo \"left with $?\"");
    ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  }
};

TEST_F(TerminalTest, MenuBulkLoadAndACleanTerminalAfterLeaving) {
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));

  std::vector<std::string> screen = pane.Screen();
  ASSERT_GE(screen.size(), 17u);
  EXPECT_EQ("Tarvex 2 Demo Starter for Windows", screen[0]);
  EXPECT_EQ("Tarvex 2.110 Demo.  NLS IX3/DBF/DBT/external [16-Oct-96]", screen[1]);
  EXPECT_EQ("", screen[2]);
  EXPECT_EQ("Take your pick (each has selectable run options):", screen[3]);
  EXPECT_EQ(" 0. Exit demo", screen[5]);
  EXPECT_EQ(" 1. Import/Add/REINDEX, with import data generated on-the-fly to DBF.", screen[6]);
  EXPECT_EQ(" 9. Import/Add/REINDEX (as #1) using Custom sortFunction (float key).", screen[14]);
  EXPECT_EQ("Selection:", screen[16]);

  pane.Line("1");
  ASSERT_TRUE(pane.WaitFor("Display all data accessed (slower results)? (y/N)")) << pane.Dump();
  pane.Line("n");
  ASSERT_TRUE(pane.WaitFor("How many records do you want for this test run?")) << pane.Dump();
  pane.Line("20000");
  // While it works the progress line stays one row, whatever it shows.
  bool one_progress_row = true;
  const bool finished = WaitUntil(120, [&] {
    const std::vector<std::string> rows = pane.Screen();
    if (RowsContaining(rows, "Reindexing 20000 records...") > 1) one_progress_row = false;
    return RowsContaining(rows, "for 20000 keys & records") == 1;
  });
  ASSERT_TRUE(finished) << pane.Dump();
  EXPECT_TRUE(one_progress_row);

  screen = pane.Screen();
  const std::string kSeconds = "took [0-9]+ secs\\.";
  const std::vector<std::string> expected = {
      "Import/Add/REINDEX, with import data generated on-the-fly to DBF.",
      "",
      "Tarvex reindex tmp buffer was 144 KB, now 300 KB",
      "Display all data accessed \\(slower results\\)\\? \\(y/N\\) n",
      "  How many records do you want for this test run\\? 20000",
      "    Adding 20000 records\\.\\.\\.  " + kSeconds,
      "Reindexing 20000 records\\.\\.\\.  " + kSeconds,
      " Accessing 20000 keys\\.\\.\\.     " + kSeconds + " for 20000 keys",
      " Accessing 20000 keys\\+recs\\.\\.\\." + kSeconds + " for 20000 keys & records",
      "",
      "Press ENTER for select menu\\.\\.\\.",
  };
  ASSERT_GE(screen.size(), expected.size() + 1) << pane.Dump();
  EXPECT_EQ("Tarvex 2 Demo Starter for Windows", screen[0]);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(screen[i + 1], std::regex(expected[i])))
        << "row " << i + 1 << ": " << screen[i + 1];
  }

  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Take your pick")) << pane.Dump();
  pane.Line("0");
  ASSERT_TRUE(pane.WaitFor("left with 0")) << pane.Dump();
  // The full screen is gone and the terminal is back in its usual modes.
  EXPECT_FALSE(pane.Shows("Demo Starter")) << pane.Dump();
  EXPECT_FALSE(pane.Shows("Press ENTER")) << pane.Dump();
  pane.Line(
      "stty -a | tr ' ' '\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ,; "
      "echo modes");
  ASSERT_TRUE(pane.WaitFor(",modes")) << pane.Dump();  // the output, not the command
  EXPECT_TRUE(pane.Shows("icanon,echo,modes")) << pane.Dump();
}

TEST_F(TerminalTest, CtrlCWhileWaitingEndsTheProgramAndRestoresTheTerminal) {
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
  pane.Type("12");  // typed, not yet entered
  pane.Keys("C-c");
  ASSERT_TRUE(pane.WaitFor("left with 130")) << pane.Dump();
  EXPECT_FALSE(pane.Shows("Selection:")) << pane.Dump();
}

TEST_F(TerminalTest, ClosedTerminalEndsTheRunAndTheExitRoutineClosesTheFiles) {
  // The shell around the program survives the hangup to note how it ended;
  // the time limit ends a program that missed the hangup.
  TmuxPane pane(dir(), "sh -c 'trap \"\" HUP; timeout --foreground 60 " +
                           std::string(ProgramPath()) + "; echo $? > ended'");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  pane.Line("1");
  ASSERT_TRUE(pane.WaitFor("(y/N)")) << pane.Dump();
  pane.Line("n");
  ASSERT_TRUE(pane.WaitFor("How many records")) << pane.Dump();
  pane.Line("9999999");
  ASSERT_TRUE(pane.WaitFor("Adding 9999999 records...")) << pane.Dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane.Close();

  ASSERT_TRUE(WaitUntil(30, [&] { return ReadFile(path("ended")) == "129\n"; }))
      << "ended: " << ReadFile(path("ended"));
  const DataFile data = ReadDataFile(path("$tq_rix.dbf"));
  EXPECT_GT(data.record_count, 0u);
  EXPECT_LT(data.record_count, 9999999u);
  EXPECT_EQ(data.header_length + data.record_count * data.record_length + 1, data.bytes.size());
}

}  // namespace
}  // namespace tq9wdemo::test
