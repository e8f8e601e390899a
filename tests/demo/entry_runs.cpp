/*
 * Cuts the demo program's captured plain output into one run per chosen entry and checks that
 * every menu shown is identical. Each run's text is found by locating a menu's clear-screen start,
 * its selection prompt and the echoed selection. Before splitting, seconds counts are masked so
 * that run texts compare exactly. The remaining helpers cut marked pieces out of a text, split it
 * into terminated lines, and run shell commands. One of them writes a Python script that reads a
 * DBF file independently through dbfread.
 */
#include "entry_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "program_runner.h"
#include "support/peer_tools.h"

namespace tq9wdemo::test {

namespace {

constexpr char kMenuStart[] = "\fTarvex 2.110 Demo.";
constexpr char kSelection[] = "Selection: ";

// Opening indexes this array by entry - 1, so it expects entries from 1 to 9.
const char* const kTitles[] = {
    "Import/Add/REINDEX, with import data generated on-the-fly to DBF.",
    "Key I/O on non-Tarvex data file (only index file is maintained).",
    "Atomic INSERT (transaction-list of up to 512 files).",
    "Atomic UPDATE (transaction-list of up to 512 files).",
    "Two-table joined view of EMPLOYEE and DEPARTMENT tables.",
    "Memo support for text/BLOB data to DBT.",
    "Files blowout -- many files opened simultaneously.",
    "Lock file, region, & record; exclusive/shared relock.",
    "Import/Add/REINDEX (as #1) using Custom sortFunction (float key).",
};

}  // namespace

const char kPauseAndEcho[] = "\nPress ENTER for select menu...\n";

std::string Opening(int entry) { return std::string("\f") + kTitles[entry - 1] + "\n\n"; }

std::string MaskSeconds(const std::string& text) {
  // The regexes are compiled once, on first use, and shared by every later call.
  static const std::regex kTook("took [0-9]+ secs\\.");
  static const std::regex kTotal("Total time: [0-9]+ seconds\\.");
  return std::regex_replace(std::regex_replace(text, kTook, "took # secs."), kTotal,
                            "Total time: # seconds.");
}

std::vector<EntryRun> RunEntries(const std::string& directory, const std::string& answers) {
  const PlainRun run = RunPlain(directory, answers);
  EXPECT_EQ(0, run.exit_code);
  return SplitRuns(run.output);
}

std::vector<EntryRun> SplitRuns(const std::string& plain_output) {
  const std::string output = MaskSeconds(plain_output);
  std::vector<EntryRun> runs;
  std::string first_menu;
  // Each menu runs from its clear screen to "Selection: "; the echoed
  // selection follows, then that entry's run up to the next menu.
  for (size_t menu = output.find(kMenuStart); menu != std::string::npos;) {
    const size_t prompt = output.find(kSelection, menu);
    if (prompt == std::string::npos) {
      ADD_FAILURE() << "menu without a prompt";
      break;
    }
    const std::string shown = output.substr(menu, prompt - menu);
    // The first menu seen becomes the reference that every later menu must match.
    if (first_menu.empty()) first_menu = shown;
    EXPECT_EQ(first_menu, shown);
    const size_t line_end = output.find('\n', prompt);
    const size_t next = output.find(kMenuStart, prompt);
    // Without a line end after the prompt, no selection was echoed, so no run is recorded.
    if (line_end == std::string::npos) break;
    // The selection is the text after the 11-character prompt up to the line end, so "Selection:
    // 3\n" gives "3".
    const std::string selection =
        output.substr(prompt + sizeof kSelection - 1, line_end - prompt - sizeof kSelection + 1);
    // The run runs from after the echoed line to the next menu start, or to the end of the output.
    const std::string text = output.substr(
        line_end + 1, next == std::string::npos ? std::string::npos : next - line_end - 1);
    // Only selections starting with a digit from 1 to 9 make a run, so the "0" that quits and any
    // empty answer are skipped.
    if (!selection.empty() && selection[0] >= '1' && selection[0] <= '9') {
      runs.push_back({selection[0] - '0', text});
    }
    menu = next;
  }
  return runs;
}

std::string CutOut(std::string& text, const std::string& begin, const std::string& end) {
  const size_t start = text.find(begin);
  if (start == std::string::npos) return "";
  const size_t from = start + begin.size();
  const size_t to = text.find(end, from);
  if (to == std::string::npos) return "";
  const std::string piece = text.substr(from, to - from);
  // Only the piece is erased, and both markers stay in place: "a[xy]b" with "[" and "]" returns
  // "xy" and leaves "a[]b".
  text.erase(from, to - from);
  return piece;
}

std::vector<std::string> Lines(const std::string& piece, char terminator) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\nb\n" gives {"a", "b"} and leaves start at 4, the piece's size. Trailing text without a
  // terminator is reported and left out of the result.
  for (size_t end; (end = piece.find(terminator, start)) != std::string::npos; start = end + 1) {
    lines.push_back(piece.substr(start, end - start));
  }
  EXPECT_EQ(piece.size(), start) << "unterminated line in: " << piece.substr(start, 200);
  return lines;
}

std::string RunCommand(const std::string& command, int* exit_status) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  // If popen fails, the output is empty and *exit_status is left unchanged.
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  // pclose returns the shell's wait status, so 0 means a normal exit with code 0.
  const int status = pclose(pipe);
  if (exit_status != nullptr) *exit_status = status;
  return output;
}

bool HaveDbfread() { return tarvex::test::python_can_import("dbfread"); }

std::vector<std::string> ReadWithDbfread(const std::string& dbf, const std::string& fields) {
  static const char kScript[] =
      "import sys, datetime\n"
      "from dbfread import DBF\n"
      "def text(v):\n"
      "    if isinstance(v, datetime.date): return v.strftime('%Y%m%d')\n"
      "    return str(v).split('\\x00')[0]\n"
      "for r in DBF(sys.argv[1], encoding='latin-1'):\n"
      "    print('|'.join(text(r[f]) for f in sys.argv[2].split(',')))\n";
  // The script goes beside the file; names are passed as arguments.
  const std::string script = dbf.substr(0, dbf.rfind('/') + 1) + "read_dbf.py";
  std::ofstream(script) << kScript;
  int status = -1;
  const std::string output =
      RunCommand("/usr/bin/python3 '" + script + "' '" + dbf + "' '" + fields + "' 2>&1", &status);
  EXPECT_EQ(0, status) << output;
  return Lines(output, '\n');
}

}  // namespace tq9wdemo::test
