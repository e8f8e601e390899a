// Which records dump, count and export show, and which of their fields:
// --fields, --where, --deleted, --index with --from/--to/--key, --offset,
// --limit and --encoding, read from the command line and applied in that order (the index
// picks and orders, then deleted records and the condition filter, then the
// offset skips and the limit stops).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "filter.h"
#include "index_order.h"
#include "session.h"
#include "table_values.h"

namespace tarvex_cli {

enum class DeletedRecords { kInclude, kExclude, kOnly };

struct Selection {
  std::vector<size_t> field_indexes;  // the fields asked for, in order, by place in the table
  Filter filter;
  DeletedRecords deleted = DeletedRecords::kInclude;
  bool by_index = false;
  KeyRange range;
  uint64_t offset = 0;
  std::optional<uint64_t> limit;
  TableValues values;  // the table's values (its code page, or --encoding)
};

// The options every selecting command takes, for its value_options list.
const std::vector<std::string>& selection_options();

// Checks the options that need no table (kExitUsage with the message when
// one is wrong); `deleted_default` applies when --deleted is not given.
int read_selection_options(const CommandLine& line, const char* command,
                           DeletedRecords deleted_default, Selection* selection);

// Resolves the options that need the open table and index (the code page,
// fields, the condition, the keys); kExitFailed (kExitUsage for an unknown
// --encoding) with the message when one does not fit.
int bind_selection(const CommandLine& line, const Session& session, Selection* selection);

// Calls `visit` for every selected record, in file or key order; kExitOk,
// or kExitFailed with the message when a record or a key step fails.
int for_each_selected(const Session& session, Selection& selection, const RecordVisitor& visit);

}  // namespace tarvex_cli
