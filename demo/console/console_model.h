// The demonstration's text console as data: the print store, the input line
// and the layout that turns them into rows of character cells. It knows
// nothing of terminals; a renderer draws what Layout() returns.
//
// Print store: 40 slots (slot 0 is never shown) and a current-slot number.
// Each print fills one slot with its text cut to 81 characters. A text that
// ends in a carriage return is replaced by the next print (a progress line);
// a form feed clears the window; the fortieth slot clears the window too and
// starts again at slot 1, so the window never scrolls. Line feeds start a
// new row at column 0; other control characters are kept but not drawn.
//
// Input line: up to 81 typed characters. Typed characters are also appended
// to the current slot, so an answer is shown right after its prompt.
//
// Status row: what long work is doing and the last status reported (see
// status_row.h); a form feed clears what it says unless work is running.
#ifndef TQ9WDEMO_CONSOLE_CONSOLE_MODEL_H
#define TQ9WDEMO_CONSOLE_CONSOLE_MODEL_H

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "console/status_row.h"

namespace tq9wdemo {

// What the window shows: rows of cells (unwritten cells are spaces) and the
// caret cell. Rows may be shorter than others; nothing is clipped here.
struct ConsoleScreen {
  std::vector<std::string> rows;
  int caret_column = 0;
  int caret_row = 0;
};

class ConsoleModel {
 public:
  static constexpr int kSlotCount = 40;   // slots 0 to 39, slot 0 not shown
  static constexpr size_t kMaxText = 81;  // characters kept of one print
  static constexpr size_t kMaxLine = 81;  // characters kept of one typed line

  static constexpr char kLineFeed = 10;
  static constexpr char kFormFeed = 12;
  static constexpr char kCarriageReturn = 13;
  static constexpr char kBackspace = 8;
  static constexpr char kEnter = 13;

  // Stores a print and returns the last character of the stored text (0 for
  // an empty text, which also leaves the carriage-return flag as it was).
  char Print(std::string_view text);

  // Starts reading a line: the input line becomes empty.
  void BeginLine();
  // Handles one typed character: Enter ends the line; line feed is ignored;
  // Backspace removes the last typed character (never the prompt); any other
  // character after 81 typed ends the line and is dropped; other printable
  // characters (32 to 126) are added; the rest are ignored.
  void Type(char c);
  bool line_complete() const { return line_complete_; }
  // Hands over the typed line and clears the line-complete flag.
  std::string TakeLine();
  const std::string& input() const { return input_; }

  // The text the last print stored (still there after a form feed cleared
  // the window), the text in a slot, the current-slot number, the
  // carriage-return flag.
  const std::string& last_print() const { return slots_[last_print_slot_]; }
  const std::string& slot(int n) const { return slots_[n]; }
  int current_slot() const { return current_; }
  bool carriage_return_pending() const { return carriage_return_; }

  // Lays the shown slots out into rows and cells, with the caret after the
  // last character drawn.
  ConsoleScreen Layout() const;

  StatusRow& status_row() { return status_row_; }
  const StatusRow& status_row() const { return status_row_; }

 private:
  void Clear() { current_ = 0; }

  std::array<std::string, kSlotCount> slots_;
  int current_ = 0;
  int last_print_slot_ = 0;
  bool carriage_return_ = false;
  std::string input_;
  bool line_complete_ = false;
  StatusRow status_row_;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_CONSOLE_MODEL_H
