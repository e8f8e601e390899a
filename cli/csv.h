// RFC 4180 comma-separated values: rows written with CRLF line ends, fields
// quoted when they hold a comma, a quote, CR or LF (quotes doubled); rows
// read back the same way, with quoted fields that span lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvex_cli {

// Appends one row and its CRLF to *out. A row of one empty field is written
// as "" so that it does not read back as a blank line.
void append_csv_row(const std::vector<std::string>& fields, std::string* out);

// Reads rows from a whole file's text. Lines may end in CRLF or LF; blank
// lines are skipped; a UTF-8 byte-order mark at the start is dropped.
class CsvReader {
 public:
  explicit CsvReader(std::string text);
  // The next row in *fields: true; false at the end of the text or on a
  // malformed row, when error() says what is wrong.
  bool next(std::vector<std::string>* fields);
  const std::string& error() const { return error_; }
  // Line on which the row last returned (or the error) begins, from 1.
  size_t line() const { return row_line_; }

 private:
  std::string text_;
  size_t pos_ = 0;
  size_t current_line_ = 1;
  size_t row_line_ = 0;
  std::string error_;
};

}  // namespace tarvex_cli
