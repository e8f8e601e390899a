// The --where filter language of dump and count:
//
//   condition := term { OR term }
//   term      := factor { AND factor }
//   factor    := NOT factor | ( condition ) | IS [NOT] DELETED
//              | FIELD op LITERAL | FIELD [NOT] LIKE 'pattern'
//   op        := = | <> | != | < | <= | > | >=
//   LITERAL   := 'text' (a quote doubled inside) | number | TRUE | FALSE
//
// Keywords and field names in any case. Values are those of the value layer
// and compare by their type: numbers (N, F, I, +, Y, and B as a double) as
// numbers, dates and date-times (D, T; literal YYYY-MM-DD, YYYYMMDD or
// YYYY-MM-DDTHH:MM:SS) in time order, logicals (L) as true/false, text in
// UTF-8 without its trailing blanks, byte by byte. A null value (a blank
// number, date or logical) is unknown: every comparison with it is false.
// LIKE matches the whole value as dump shows it: % any run of characters,
// _ one character.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_files.h"
#include "table_values.h"

namespace tarvex_cli {

class Filter {
 public:
  struct Node;
  Filter();
  ~Filter();
  Filter(Filter&&) noexcept;
  Filter& operator=(Filter&&) noexcept;

  // Parses `text` against the table's fields; empty when it fits, else what
  // is wrong and where.
  std::string parse(const std::string& text, const std::vector<Field>& fields);
  // True without a condition. A value that cannot be read (a damaged
  // field or memo) makes it false, with *error saying which.
  bool matches(uint32_t number, const std::string& record, TableValues& values,
               std::string* error) const;

 private:
  std::unique_ptr<Node> root_;
};

// SQL LIKE over UTF-8 text: % any run, _ one character.
bool like(const std::string& value, const std::string& pattern);

}  // namespace tarvex_cli
