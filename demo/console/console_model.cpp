/*
 * Keeps the console's prints and the typed line as plain data and turns them into rows of cells.
 * Print picks a slot, Type edits the input line and echoes into the current slot, and Layout
 * replays slots 1 to the current one from the top to build the rows and the caret. A renderer
 * calls Layout whenever it needs a picture; nothing here draws.
 */
#include "console/console_model.h"

namespace tq9wdemo {

char ConsoleModel::Print(std::string_view text) {
  // A print after one that ended in a carriage return reuses its slot, so "50%\r" followed by
  // "60%\r" keeps a single progress line.
  if (!carriage_return_) ++current_;
  // At slot 39 the next print makes current_ 40, which clears the window and stores the text in
  // slot 1.
  if (current_ >= kSlotCount) {
    // The window is full: clear it and show this text first.
    Clear();
    current_ = 1;
  }
  last_print_slot_ = current_;
  std::string& slot = slots_[current_];
  slot.assign(text.substr(0, kMaxText));
  // A form feed clears the window; the next print goes to slot 1.
  if (slot.find(kFormFeed) != std::string::npos) {
    // Clear only resets the slot number, so the text stays in its slot and last_print still
    // returns it; the next print goes to slot 1.
    Clear();
    if (!status_row_.running) status_row_ = StatusRow{};
  }
  // An empty text leaves carriage_return_ as it was.
  if (slot.empty()) return 0;
  const char last = slot.back();
  carriage_return_ = last == kCarriageReturn;
  return last;
}

void ConsoleModel::BeginLine() {
  input_.clear();
  line_complete_ = false;
}

void ConsoleModel::Type(char c) {
  if (line_complete_) return;
  if (c == kEnter) {
    line_complete_ = true;
  } else if (c == kLineFeed) {
    // ignored
  } else if (c == kBackspace) {
    if (input_.empty()) return;
    input_.pop_back();
    // The slot holds the echoed typed characters after the prompt; input_ being non-empty means
    // the slot's last character is a typed one.
    std::string& slot = slots_[current_];
    if (!slot.empty()) slot.pop_back();
  } else if (input_.size() >= kMaxLine) {
    line_complete_ = true;
  } else if (c >= 32 && c <= 126) {
    input_.push_back(c);
    slots_[current_].push_back(c);
  }
}

std::string ConsoleModel::TakeLine() {
  line_complete_ = false;
  // input_ is left moved-from; BeginLine clears it before the next read.
  return std::move(input_);
}

namespace {

// Writes a run of characters over the cells from (column, row) on.
void DrawRun(ConsoleScreen& screen, int column, int row, const std::string& run) {
  if (run.empty()) return;
  if (screen.rows.size() <= static_cast<size_t>(row)) screen.rows.resize(row + 1);
  std::string& cells = screen.rows[row];
  const size_t end = column + run.size();
  // Cells the run starts beyond are filled with spaces.
  if (cells.size() < end) cells.resize(end, ' ');
  cells.replace(column, run.size(), run);
}

}  // namespace

ConsoleScreen ConsoleModel::Layout() const {
  ConsoleScreen screen;
  int column = 0;
  int row = 0;
  std::string run;
  // column carries over from slot to slot, so a prompt "Name? " and the typed "Bob" share one row.
  for (int n = 1; n <= current_; ++n) {
    bool back_to_column_0 = false;
    run.clear();
    for (const char c : slots_[n]) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == kLineFeed) {
        DrawRun(screen, column, row, run);
        run.clear();
        column = 0;
        ++row;
      } else if (c == kCarriageReturn) {
        back_to_column_0 = true;
      } else if (byte >= 32) {
        run.push_back(c);
      }
    }
    DrawRun(screen, column, row, run);
    column += static_cast<int>(run.size());
    // A carriage return anywhere in the slot takes effect only after the whole slot is drawn,
    // sending the next slot back to column 0.
    if (back_to_column_0) column = 0;
  }
  screen.caret_column = column;
  screen.caret_row = row;
  // The caret's row exists even when nothing was drawn on it.
  if (screen.rows.size() <= static_cast<size_t>(row)) screen.rows.resize(row + 1);
  return screen;
}

}  // namespace tq9wdemo
