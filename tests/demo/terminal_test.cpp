// The full-screen terminal renderer driven as a person would: tq9wdemo runs
// in a tmux pane, answers are typed with send-keys and the screen is read
// with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "support/engine_test.h"
#include "tmux_pane.h"

namespace tq9wdemo::test {
namespace {

// The fixture gives each test its own temporary folder. The tmux pane starts in that folder, so
// the demo's tables land there.
class TerminalTest : public tarvex::test::TempDirTest {
 protected:
  void SetUp() override {
    // "command -v" exits nonzero when tmux is not on the PATH. Skipping in SetUp means the test
    // body never runs.
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed (.ci/run installs it)";
    }
  }

  // Starts the program from the pane's shell and waits for its menu.
  void StartFromShell(TmuxPane& pane) {
    // An ASSERT in a void helper only returns from the helper. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so the test stops too.
    ASSERT_TRUE(pane.ok());
    // Waiting for the shell's "$" prompt keeps the typed command from arriving before the shell
    // reads input.
    ASSERT_TRUE(pane.WaitFor("$"));
    // The echo after the program prints its exit status. Tests then read "left with 0", "left with
    // 130" and so on from the screen.
    pane.Line(std::string(ProgramPath()) + "; echo \"left with $?\"");
    ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  }
};

TEST_F(TerminalTest, MenuBulkLoadAndACleanTerminalAfterLeaving) {
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
  // The status row may be drawn a moment after the menu on a busy machine.
  ASSERT_TRUE(pane.WaitFor("0 leaves the demo.")) << pane.Dump();

  std::vector<std::string> screen = pane.Screen();
  // The last screen row is the status row. Before any work it names the folder the demo's files
  // are in.
  EXPECT_EQ("0 leaves the demo. Its files are in " + dir(), screen.back());
  // At least 17 rows are needed because screen[16] is read below.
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
  // Every poll checks the progress line. If "Reindexing 20000 records..." ever appears on two
  // rows, the line was repeated instead of redrawn. Polling stops once the final summary row
  // appears exactly once.
  const bool finished = WaitUntil(120, [&] {
    const std::vector<std::string> rows = pane.Screen();
    if (RowsContaining(rows, "Reindexing 20000 records...") > 1) one_progress_row = false;
    return RowsContaining(rows, "for 20000 keys & records") == 1;
  });
  ASSERT_TRUE(finished) << pane.Dump();
  EXPECT_TRUE(one_progress_row);

  screen = pane.Screen();
  // The seconds vary from run to run, so timed rows are matched as patterns.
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
  // The +1 is needed because expected row i is compared with screen row i + 1, row 0 being the
  // caption.
  ASSERT_GE(screen.size(), expected.size() + 1) << pane.Dump();
  EXPECT_EQ("Tarvex 2 Demo Starter for Windows", screen[0]);
  for (size_t i = 0; i < expected.size(); ++i) {
    // regex_match must match the whole row. That is why the regex metacharacters in the expected
    // rows are escaped.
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
  // This prints each stty setting on its own line and keeps only icanon, echo and their negated
  // forms. It joins them with commas and ends with "modes". Seeing "icanon,echo,modes" means both
  // canonical input and echo are on again.
  pane.Line(
      "stty -a | tr ' ' '\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ,; "
      "echo modes");
  ASSERT_TRUE(pane.WaitFor(",modes")) << pane.Dump();  // the output, not the command
  EXPECT_TRUE(pane.Shows("icanon,echo,modes")) << pane.Dump();
}

TEST_F(TerminalTest, CtrlCWhileWaitingEndsTheProgramAndRestoresTheTerminal) {
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
  // The digits sit unsent in the line being typed, so Ctrl-C arrives while the program waits for
  // input.
  pane.Type("12");  // typed, not yet entered
  pane.Keys("C-c");
  // 130 is the shell's 128 plus SIGINT's number 2, so the program ended on the interrupt.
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
  // The count is large enough that records are still being added when the pane is closed.
  pane.Line("9999999");
  ASSERT_TRUE(pane.WaitFor("Adding 9999999 records...")) << pane.Dump();
  // The short pause lets some records reach the file before the hangup.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane.Close();

  ASSERT_TRUE(WaitUntil(30, [&] { return read_file_bytes(path("ended")) == "129\n"; }))
      << "ended: " << read_file_bytes(path("ended"));
  const DataFile data = ReadDataFile(path("$tq_rix.dbf"));
  EXPECT_GT(data.record_count, 0u);
  EXPECT_LT(data.record_count, 9999999u);
  // The file length must equal the header, plus every record, plus one trailing byte. Only then
  // does the header's record count agree with what was written.
  EXPECT_EQ(data.header_length + data.record_count * data.record_length + 1, data.bytes.size());
}

// The row of `text` among the rows; -1 when none holds it.
int RowOf(const std::vector<std::string>& rows, const std::string& text) {
  // This returns the first matching row, scanning from the top.
  for (size_t row = 0; row < rows.size(); ++row) {
    if (rows[row].find(text) != std::string::npos) return static_cast<int>(row);
  }
  return -1;
}

// Each size gets its own tmux pane. 60x15 is the one where the demo must report it is too small.
TEST_F(TerminalTest, PromptsStayAboveTheStatusRowAtEverySize) {
  struct Size {
    int columns;
    int rows;
    bool too_small;
  };
  for (const Size size : {Size{80, 24, false}, Size{80, 25, false}, Size{60, 15, true}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    // PS1 is set to "$ " so StartFromShell's wait for "$" finds the prompt.
    TmuxPane pane(dir(), "env PS1='$ ' sh", size.columns, size.rows);
    ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
    const std::string hint =
        "Too small: " + std::to_string(size.columns) + "x" + std::to_string(size.rows);
    // On a busy machine the status row may be drawn a moment after the menu.
    if (size.too_small) {
      // In the too-small case, the screen is read only after the hint has been drawn on the status
      // row.
      ASSERT_TRUE(pane.WaitFor(hint)) << pane.Dump();
    }
    std::vector<std::string> screen = pane.Screen();
    // capture-pane gives one line per pane row, and Screen keeps the empty ones. The count
    // therefore equals the pane height.
    ASSERT_EQ(static_cast<size_t>(size.rows), screen.size());
    // On the console's rows (below the caption, above the status row); the
    // lowest of them once the text scrolls.
    const int lowest = size.rows - 2;
    auto on_console_rows = [&](const std::string& prompt) {
      const int row = RowOf(pane.Screen(), prompt);
      // On a too-small screen the text has scrolled, so the prompt must be on the lowest console
      // row itself.
      return row >= 1 && row <= lowest && (!size.too_small || row == lowest);
    };
    EXPECT_TRUE(on_console_rows("Selection:")) << pane.Dump();
    // The hint starts the last row only when the pane is too small.
    EXPECT_EQ(size.too_small, screen.back().starts_with(hint)) << pane.Dump();
    pane.Type("7");
    // Waiting for the echoed "7" ensures Enter is not sent before the digit was read.
    ASSERT_TRUE(pane.WaitFor("Selection: 7")) << pane.Dump();
    pane.Enter();
    // Selection 7 asks for a count limited to 1024. 100 stays within it.
    ASSERT_TRUE(pane.WaitFor("(max 1024)")) << pane.Dump();
    pane.Line("100");
    ASSERT_TRUE(pane.WaitFor("Press ENTER for select menu...")) << pane.Dump();
    EXPECT_TRUE(on_console_rows("Press ENTER for select menu...")) << pane.Dump();
    pane.Enter();
    ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
    pane.Line("0");
    ASSERT_TRUE(pane.WaitFor("left with 0")) << pane.Dump();
  }
}

TEST_F(TerminalTest, TheFailureThatEndsTheDemoIsStillOnTheScreenAfterwards) {
  // A folder already holding the table's name makes the data file create fail with Err: 80.
  ASSERT_TRUE(std::filesystem::create_directory(path("$tq_upd.dbf")));
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
  pane.Line("4");
  // The demo still exits with status 0 after that failure.
  ASSERT_TRUE(pane.WaitFor("left with 0")) << pane.Dump();
  EXPECT_FALSE(pane.Shows("Demo Starter")) << pane.Dump();
  EXPECT_TRUE(pane.Shows("Failed data file create.  Err: 80")) << pane.Dump();
  // Both lines remain on the ordinary screen after the full screen is gone.
  EXPECT_TRUE(pane.Shows("tq9wdemo: ended on Err: 80 TX_FILE_EXISTS")) << pane.Dump();
}

TEST_F(TerminalTest, StatusRowShowsTheRunningPhaseAndWhatItTook) {
  TmuxPane pane(dir());
  ASSERT_NO_FATAL_FAILURE(StartFromShell(pane));
  pane.Line("1");
  ASSERT_TRUE(pane.WaitFor("(y/N)")) << pane.Dump();
  pane.Line("n");
  ASSERT_TRUE(pane.WaitFor("How many records")) << pane.Dump();
  pane.Line("400000");
  // With 400,000 records, the adding phase lasts long enough for a poll to catch the status row
  // mid-run.
  const std::regex running("Adding records: [0-9,]+ of 400,000 \\([0-9]+%\\), [0-9]+\\.[0-9] s");
  bool seen_running = false;
  ASSERT_TRUE(WaitUntil(120, [&] {
    const std::vector<std::string> rows = pane.Screen();
    // Only the last row, the status row, is checked against the running pattern.
    if (!rows.empty() && std::regex_match(rows.back(), running)) seen_running = true;
    return RowsContaining(rows, "Press ENTER for select menu...") == 1;
  })) << pane.Dump();
  EXPECT_TRUE(seen_running);
  // When the run ends, the status row keeps the last phase in its finished form, ending "in N.N
  // s".
  EXPECT_TRUE(std::regex_match(
      pane.Screen().back(),
      std::regex("Reading keys and records: 400,000 of 400,000 \\(100%\\) in [0-9]+\\.[0-9] s")))
      << pane.Dump();
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  pane.Line("0");
  ASSERT_TRUE(pane.WaitFor("left with 0")) << pane.Dump();
}

}  // namespace
}  // namespace tq9wdemo::test
