// The console model on its own: the print store, the carriage-return flag,
// form feed, the forty slots and the input line.
#include "console/console_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq9wdemo {
namespace {

using Rows = std::vector<std::string>;

Rows RowsOf(const ConsoleModel& model) { return model.Layout().rows; }

void TypeAll(ConsoleModel& model, const std::string& keys) {
  for (const char c : keys) model.Type(c);
}

TEST(ConsoleModelTest, CarriageReturnTextIsOverwrittenInPlace) {
  ConsoleModel model;
  model.Print("Adding...\n");
  EXPECT_EQ('\r', model.Print("Created: 5\r"));
  EXPECT_TRUE(model.carriage_return_pending());
  EXPECT_EQ('\r', model.Print("Created: 6\r"));
  EXPECT_EQ((Rows{"Adding...", "Created: 6"}), RowsOf(model));
  EXPECT_EQ(2, model.current_slot());
  // The caret went back to column 0 of the same row, ready for the next print.
  const ConsoleScreen screen = model.Layout();
  EXPECT_EQ(0, screen.caret_column);
  EXPECT_EQ(1, screen.caret_row);

  model.Print("done\n");
  EXPECT_EQ((Rows{"Adding...", "done", ""}), RowsOf(model));
  EXPECT_FALSE(model.carriage_return_pending());
}

TEST(ConsoleModelTest, FormFeedClearsAndTheNextTextStartsTopLeft) {
  ConsoleModel model;
  model.Print("one\n");
  model.Print("two ");
  EXPECT_EQ('\f', model.Print("\f"));
  EXPECT_EQ(0, model.current_slot());
  model.Print("top");
  EXPECT_EQ(1, model.current_slot());
  const ConsoleScreen screen = model.Layout();
  EXPECT_EQ((Rows{"top"}), screen.rows);
  EXPECT_EQ(3, screen.caret_column);
  EXPECT_EQ(0, screen.caret_row);
}

TEST(ConsoleModelTest, FortiethPrintClearsTheWindowAndShowsItselfFirst) {
  ConsoleModel model;
  for (int n = 1; n <= 39; ++n) model.Print(("line " + std::to_string(n) + "\n").c_str());
  Rows rows = RowsOf(model);
  ASSERT_EQ(40u, rows.size());  // 39 lines and the row the caret is on
  EXPECT_EQ("line 1", rows[0]);
  EXPECT_EQ("line 39", rows[38]);

  model.Print("fortieth\n");
  EXPECT_EQ(1, model.current_slot());
  EXPECT_EQ((Rows{"fortieth", ""}), RowsOf(model));
}

TEST(ConsoleModelTest, TextsAreCutTo81Characters) {
  ConsoleModel model;
  const std::string exact(81, 'x');
  EXPECT_EQ('x', model.Print(exact));
  EXPECT_EQ(exact, model.slot(1));
  EXPECT_EQ('y', model.Print(std::string(81, 'y') + "z\n"));  // the line feed is cut off too
  EXPECT_EQ(std::string(81, 'y'), model.slot(2));
  EXPECT_EQ((Rows{exact + std::string(81, 'y')}), RowsOf(model));
}

TEST(ConsoleModelTest, EmptyPrintReturnsZeroAndKeepsTheCarriageReturnFlag) {
  ConsoleModel model;
  model.Print("50%\r");
  EXPECT_EQ(0, model.Print(""));
  EXPECT_TRUE(model.carriage_return_pending());
  EXPECT_EQ(1, model.current_slot());  // it replaced the progress text
  model.Print("next");
  EXPECT_EQ((Rows{"next"}), RowsOf(model));
}

TEST(ConsoleModelTest, LayoutOfControlCharacters) {
  struct Case {
    std::vector<std::string> prints;
    Rows rows;
    int caret_column;
    int caret_row;
  };
  const Case cases[] = {
      // A prompt and its answer share a row.
      {{"Selection: ", "1"}, {"Selection: 1"}, 12, 0},
      // Line feeds inside one text start new rows at column 0.
      {{"a\nbc\n\nd"}, {"a", "bc", "", "d"}, 1, 3},
      // Other control characters are kept but not drawn.
      {{"\abe\x01l\x1bl"}, {"bell"}, 4, 0},
      // A carriage return inside a text takes column 0 after the text; the
      // next text then writes over the cells from there.
      {{"abcdef\rXY", "12"}, {"12cdefXY"}, 2, 0},
  };
  for (const Case& c : cases) {
    ConsoleModel model;
    for (const std::string& text : c.prints) model.Print(text);
    const ConsoleScreen screen = model.Layout();
    EXPECT_EQ(c.rows, screen.rows) << c.prints[0];
    EXPECT_EQ(c.caret_column, screen.caret_column) << c.prints[0];
    EXPECT_EQ(c.caret_row, screen.caret_row) << c.prints[0];
  }
}

TEST(ConsoleModelTest, TypedLineIsShownAfterThePromptAndHandedOver) {
  ConsoleModel model;
  model.Print("Selection: ");
  model.BeginLine();
  TypeAll(model, "12\n");  // a line feed is ignored
  EXPECT_FALSE(model.line_complete());
  model.Type(ConsoleModel::kEnter);
  EXPECT_TRUE(model.line_complete());
  model.Type('3');  // nothing is taken after Enter
  EXPECT_EQ("Selection: 12", model.slot(1));
  EXPECT_EQ("12", model.TakeLine());
  EXPECT_FALSE(model.line_complete());
}

TEST(ConsoleModelTest, EightySecondCharacterEndsTheLineAndIsDropped) {
  ConsoleModel model;
  model.Print("> ");
  model.BeginLine();
  const std::string typed(81, 'k');
  TypeAll(model, typed);
  EXPECT_FALSE(model.line_complete());
  model.Type('!');
  EXPECT_TRUE(model.line_complete());
  EXPECT_EQ("> " + typed, model.slot(1));
  EXPECT_EQ(typed, model.TakeLine());
}

TEST(ConsoleModelTest, BackspaceNeverErasesThePrompt) {
  ConsoleModel model;
  model.Print("Selection: ");
  model.BeginLine();
  model.Type(ConsoleModel::kBackspace);
  EXPECT_EQ("Selection: ", model.slot(1));
  TypeAll(model, "ab\b\b\b\bc");
  EXPECT_EQ("Selection: c", model.slot(1));
  EXPECT_EQ("c", model.input());
  EXPECT_EQ(12, model.Layout().caret_column);
}

TEST(ConsoleModelTest, NonPrintableTypedCharactersAreIgnored) {
  ConsoleModel model;
  model.Print("? ");
  model.BeginLine();
  TypeAll(model, std::string("a\x01\x7f") + "\xe9" + "b");
  model.Type(ConsoleModel::kEnter);
  EXPECT_EQ("ab", model.TakeLine());
  EXPECT_EQ("? ab", model.slot(1));
}

}  // namespace
}  // namespace tq9wdemo
