/*
 * Writes and reads CSV rows. append_csv_row quotes a field only when it must. CsvReader walks one
 * whole text with a position and a line counter that persist between next() calls, so rows can
 * only be read in order, and line() refers to the row most recently returned.
 */
#include "csv.h"

namespace tarvex_cli {

void append_csv_row(const std::vector<std::string>& fields, std::string* out) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out->push_back(',');
    const std::string& field = fields[i];
    // For example, a,b becomes "a,b"; a lone empty field becomes "" because a bare CRLF would be
    // skipped as a blank line by next().
    const bool quoted = field.find_first_of(",\"\r\n") != std::string::npos ||
                        (fields.size() == 1 && field.empty());
    if (!quoted) {
      out->append(field);
      continue;
    }
    out->push_back('"');
    for (char c : field) {
      // Quotes are doubled: say "hi" is written as "say ""hi""".
      if (c == '"') out->push_back('"');
      out->push_back(c);
    }
    out->push_back('"');
  }
  out->append("\r\n");
}

CsvReader::CsvReader(std::string text) : text_(std::move(text)) {
  // A text shorter than three bytes compares unequal here, so pos_ stays 0.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

bool CsvReader::next(std::vector<std::string>* fields) {
  fields->clear();
  // Blank lines between rows are skipped.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\n') ++current_line_;
    ++pos_;
  }
  // Set after the blank lines so line() names the row's first line rather than a skipped one.
  row_line_ = current_line_;
  if (pos_ >= text_.size()) return false;

  std::string field;
  bool quoted = false;  // the current field began with a quote
  while (true) {
    // The last row may end without a line end; only an unclosed quote makes that an error.
    if (pos_ >= text_.size()) {
      if (quoted) {
        error_ = "a quoted field is not closed before the end of the file";
        return false;
      }
      fields->push_back(std::move(field));
      return true;
    }
    const char c = text_[pos_];
    if (quoted) {
      ++pos_;
      // A line end inside quotes stays in the field but still advances the line counter, so later
      // rows report the right line.
      if (c == '\n') ++current_line_;
      if (c != '"') {
        field.push_back(c);
      } else if (pos_ < text_.size() && text_[pos_] == '"') {
        field.push_back('"');
        ++pos_;
      } else {
        quoted = false;
        // After the closing quote only a separator or the line end may come.
        if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' &&
            text_[pos_] != '\n') {
          error_ = "a character follows the closing quote of a field";
          return false;
        }
      }
      continue;
    }
    if (c == ',') {
      fields->push_back(std::move(field));
      field.clear();
      ++pos_;
    } else if (c == '\r' || c == '\n') {
      // CRLF is consumed as one line end, so it is not read as a second, blank line.
      pos_ += (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ? 2 : 1;
      ++current_line_;
      fields->push_back(std::move(field));
      return true;
    } else if (c == '"' && field.empty()) {
      quoted = true;
      ++pos_;
    } else {
      field.push_back(c);  // a quote inside an unquoted field is kept as it is
      ++pos_;
    }
  }
}

}  // namespace tarvex_cli
