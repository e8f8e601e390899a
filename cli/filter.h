// The --where filter language of dump and count:
//
//   condition := term { OR term }
//   term      := factor { AND factor }
//   factor    := NOT factor | ( condition ) | IS [NOT] DELETED
//              | FIELD op LITERAL | FIELD [NOT] LIKE 'pattern'
//   op        := = | <> | != | < | <= | > | >=
//   LITERAL   := 'text' (a quote doubled inside) | number | TRUE | FALSE
//
// Keywords and field names in any case. Comparisons follow the field's type:
// numeric fields (N, F) as numbers, dates (D; literal YYYY-MM-DD or
// YYYYMMDD) as dates, logicals (L) as true/false, everything else as text
// without its trailing blanks, byte by byte. A blank number, date or logical
// is unknown: every comparison with it is false. LIKE matches the whole
// value: % any run of characters, _ one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_files.h"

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
  // True without a condition.
  bool matches(const std::string& record) const;

 private:
  std::unique_ptr<Node> root_;
};

// SQL LIKE over bytes: % any run, _ one byte.
bool like(const std::string& value, const std::string& pattern);

}  // namespace tarvex_cli
