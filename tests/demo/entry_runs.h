// Scripted runs of menu entries 2 to 8: the program's plain output cut into
// the runs of the entries chosen, with the pieces every run shares, and the
// independent DBF reader that reads the files the runs leave behind.
#pragma once

#include <string>
#include <vector>

namespace tq9wdemo::test {

// What one chosen entry printed: from its title to the pause prompt and the
// echo of the answer to it. Seconds are shown as '#'.
struct EntryRun {
  int entry = 0;
  std::string text;
};

// Runs the program in `directory` with `answers` (ending with "0\n") and
// returns the runs in order. Expects a normal exit and every menu the same.
std::vector<EntryRun> RunEntries(const std::string& directory, const std::string& answers);
// The same for output the program has already written.
std::vector<EntryRun> SplitRuns(const std::string& plain_output);

// How every run begins (clear screen, title, empty line) and ends.
std::string Opening(int entry);
extern const char kPauseAndEcho[];  // "\nPress ENTER for select menu..." and the echoed line

// "took 12 secs." becomes "took # secs.", "Total time: 3 seconds." "Total time: # seconds.".
std::string MaskSeconds(const std::string& text);

// The text between `begin` (excluded) and the next `end` at or after it,
// which is removed from `text` together with the piece; empty when absent.
std::string CutOut(std::string& text, const std::string& begin, const std::string& end);
// Splits a piece of lines each ending in `terminator`; a piece that does not
// end in it is a failure.
std::vector<std::string> Lines(const std::string& piece, char terminator);

// Runs a command with the shell; its standard output (and exit status).
std::string RunCommand(const std::string& command, int* exit_status = nullptr);
// True when /usr/bin/python3 can import dbfread.
bool HaveDbfread();
// Prints with dbfread every record of `dbf`, one line each: the fields
// named, separated by '|', dates as YYYYMMDD, memo texts up to their NUL.
std::vector<std::string> ReadWithDbfread(const std::string& dbf, const std::string& fields);

}  // namespace tq9wdemo::test
