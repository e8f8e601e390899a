// Walking an index's keys through the B-tree: from a key, to a key, or the
// records of one key, with GET_EQUAL_XB, GET_NEXT_XB and GET_PREV_XB (never a
// scan of the table).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine_files.h"
#include "table_values.h"

namespace tarvex_cli {

// Key flag bit 18, stored by the engine as given and used by nothing but
// this tool: the index is shown from its last key to its first.
constexpr uint32_t kDescendingFlag = 0x40000;

// Key bytes (the compared length: without a duplicate enumerator).
struct KeyRange {
  std::optional<std::string> from;  // first key shown (the last, descending)
  std::optional<std::string> to;    // last key shown
};

// The key bytes for a value typed by the user. When the key expression
// names one field of the table, the value is stored in that field as the
// value layer writes it (numbers right-aligned with their decimals, dates
// from YYYY-MM-DD, text in the table's code page, padded) and the engine
// builds the key from that record; otherwise the value is the key's text,
// padded with blanks. Empty when it fits, else what is wrong.
std::string key_for_value(const IndexFile& index, const DataTable& table, TableValues& values,
                          const std::string& value, std::string* key);

// Called for each record in key order; false stops the walk.
using RecordVisitor = std::function<bool(uint32_t number, const std::string& record)>;

// Walks the range in the index's order (descending when the index has
// kDescendingFlag). 0, or the engine's status of the failed step.
int32_t walk_keys(const IndexFile& index, const DataTable& table, const KeyRange& range,
                  const RecordVisitor& visit);

}  // namespace tarvex_cli
