// The tool's parts tested directly: the status-name table against the
// public header, and the CSV writer and reader.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "csv.h"
#include "status_names.h"

namespace tarvex_cli {
namespace {

// Every status constant of tarvex.h (the enum from TX_OK on; the close
// bits are not statuses) with its number.
std::vector<std::pair<std::string, int>> header_statuses() {
  // TARVEX_SOURCE_DIR points at the source tree, so the test reads the header that is actually
  // built.
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/engine/include/tarvex/tarvex.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  // The block runs from the first status to the closing "};" of its enum.
  const size_t begin = header.find("TX_OK = 0");
  const size_t end = header.find("};", begin);
  const std::string block = header.substr(begin, end - begin);
  std::vector<std::pair<std::string, int>> statuses;
  const std::regex entry(R"((TX_[A-Z_]+) = (\d+))");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    // Names ending in _BIT are flags, not statuses, so they are left out of the comparison.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_BIT") == 0) continue;
    statuses.emplace_back(name, std::stoi((*it)[2]));
  }
  return statuses;
}

TEST(StatusNames, NameEveryStatusOfThePublicHeader) {
  const auto statuses = header_statuses();
  // A lower bound, so that a regex finding almost nothing cannot pass as a match between two short
  // lists.
  ASSERT_GT(statuses.size(), 80u);
  std::vector<std::pair<std::string, int>> table;
  for (const StatusName& entry : status_names()) table.emplace_back(entry.name, entry.code);
  // Names, numbers and order must all agree, so a status added to the header fails here until the
  // table lists it too.
  EXPECT_EQ(statuses, table);
}

TEST(StatusNames, DescribeEngineAndPlatformCodes) {
  EXPECT_EQ("8522 TX_NOT_INDEX_FILE (not an index file, or a damaged one)", describe_status(8522));
  // A number the engine does not name falls back to the platform's errno name and text.
  EXPECT_EQ("2 ENOENT (No such file or directory)", describe_status(2));
  EXPECT_EQ("38 TX_SHORT_READ (short read: the file ends before the data it should hold)",
            describe_status(38));
  EXPECT_EQ(
      "8197 TX_CLOSE_PARTIAL+5 (the file was closed, but its header write failed, its memo "
      "file did not close)",
      describe_status(8197));
  // An unknown number is still printed, with a note that it is unknown.
  EXPECT_EQ("9999 (not a status this tool knows)", describe_status(9999));
}

TEST(Csv, RowsReadBackAsWritten) {
  const std::vector<std::vector<std::string>> rows = {
      {"plain", "with, comma", "with \"quotes\"", ""},
      {"line\r\nbreak", "lf\nonly", " spaces kept ", "\xE9\x01"},
      {""},
      {"a", ""},
  };
  std::string text;
  // A field is quoted only when it holds a comma, a quote, CR or LF, or when it is the only field
  // of its row and empty. That keeps the row {""} apart from a blank line, which the reader skips.
  for (const auto& row : rows) append_csv_row(row, &text);
  EXPECT_EQ(
      "plain,\"with, comma\",\"with \"\"quotes\"\"\",\r\n"
      "\"line\r\nbreak\",\"lf\nonly\", spaces kept ,\xE9\x01\r\n"
      "\"\"\r\n"
      "a,\r\n",
      text);
  CsvReader reader(text);
  std::vector<std::string> row;
  for (const auto& expected : rows) {
    ASSERT_TRUE(reader.next(&row)) << reader.error();
    EXPECT_EQ(expected, row);
  }
  EXPECT_FALSE(reader.next(&row));
  // At the end of input, next returns false with no error, so the caller can tell the end of the
  // file from a malformed row.
  EXPECT_EQ("", reader.error());
}

TEST(Csv, ReaderAcceptsLfBomAndBlankLinesAndReportsMalformedRows) {
  CsvReader lf(
      "\xEF\xBB\xBF"
      "a,b\n\n1,\"x\"\"y\"\n");
  std::vector<std::string> row;
  ASSERT_TRUE(lf.next(&row));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), row);
  ASSERT_TRUE(lf.next(&row));
  EXPECT_EQ((std::vector<std::string>{"1", "x\"y"}), row);
  // line() counts the skipped blank line, so after the second row it is 3.
  EXPECT_EQ(3u, lf.line());
  EXPECT_FALSE(lf.next(&row));

  const struct {
    const char* text;
    size_t line;
    const char* error;
  } bad[] = {
      {"a\n\"open\nstill open", 2, "a quoted field is not closed before the end of the file"},
      {"a,b\n\"x\"y,1\n", 2, "a character follows the closing quote of a field"},
  };
  for (const auto& c : bad) {
    CsvReader reader(c.text);
    ASSERT_TRUE(reader.next(&row));
    EXPECT_FALSE(reader.next(&row));
    EXPECT_EQ(c.error, reader.error());
    EXPECT_EQ(c.line, reader.line());
  }
}

}  // namespace
}  // namespace tarvex_cli
