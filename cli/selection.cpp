/*
 * Turns the record-selection options the commands share into a Selection and walks the records it
 * picks. read_selection_options checks what needs no open file: deleted handling, offset, limit,
 * and whether key options have an index to use. bind_selection runs once the session is open and
 * resolves field names, the --where filter and the key bounds against the table and index.
 * for_each_selected then passes each record, in record order or key order, through the deleted,
 * filter, offset and limit rules to the visitor. Usage errors exit 2, and problems with the table
 * exit 1.
 */
#include "selection.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "report.h"

namespace tarvex_cli {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Requiring a leading digit rejects "-1" and " 5", which strtoull would otherwise accept. The *end
// test rejects any trailing text, such as "5x".
bool read_count(const std::string& text, uint64_t* count) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  *count = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

int usage(const char* command, const std::string& what) {
  std::fprintf(stderr, "tarvex %s: %s\n", command, what.c_str());
  return kExitUsage;
}

}  // namespace

const std::vector<std::string>& selection_options() {
  static const std::vector<std::string> kOptions = {"--fields", "--where", "--deleted", "--index",
                                                    "--from",   "--to",    "--key",     "--offset",
                                                    "--limit",  "--wait",  "--encoding"};
  return kOptions;
}

int read_selection_options(const CommandLine& line, const char* command,
                           DeletedRecords deleted_default, Selection* selection) {
  const std::string deleted = line.value("--deleted");
  if (deleted.empty()) {
    selection->deleted = deleted_default;
  } else if (deleted == "include") {
    selection->deleted = DeletedRecords::kInclude;
  } else if (deleted == "exclude") {
    selection->deleted = DeletedRecords::kExclude;
  } else if (deleted == "only") {
    selection->deleted = DeletedRecords::kOnly;
  } else {
    return usage(command, "--deleted takes include, exclude or only, not '" + deleted + "'");
  }
  for (const char* option : {"--offset", "--limit"}) {
    const std::string text = line.value(option);
    if (text.empty()) continue;
    uint64_t count = 0;
    if (!read_count(text, &count)) {
      return usage(command, std::string(option) + " takes a number of records, not '" + text + "'");
    }
    if (std::string(option) == "--offset") {
      selection->offset = count;
    } else {
      selection->limit = count;
    }
  }
  selection->by_index = !line.value("--index").empty();
  // Presence is tested rather than the value, so a --key given with an empty value still counts as
  // given.
  const bool key = line.values.count("--key") != 0;
  const bool bounds = line.values.count("--from") != 0 || line.values.count("--to") != 0;
  // For example, --from without --index is a usage error, since key bounds need an index to
  // search.
  if ((key || bounds) && !selection->by_index) {
    return usage(command, "--key, --from and --to look keys up in an index: name it with --index");
  }
  if (key && bounds) return usage(command, "--key cannot be used with --from or --to");
  return kExitOk;
}

int bind_selection(const CommandLine& line, const Session& session, Selection* selection) {
  const DataTable& table = session.table;
  if (int result = selection->values.open(table, line.value("--encoding"))) return result;
  const std::string names = line.value("--fields");
  if (names.empty()) {
    for (size_t i = 0; i < table.fields().size(); ++i) selection->field_indexes.push_back(i);
  } else {
    // The loop runs while start <= size, so a trailing comma yields one empty name, which then
    // fails the lookup. "NAME, AGE" splits into "NAME" and "AGE".
    for (size_t start = 0; start <= names.size();) {
      size_t comma = names.find(',', start);
      if (comma == std::string::npos) comma = names.size();
      std::string name = names.substr(start, comma - start);
      // A name of only spaces is erased entirely, because find_first_not_of returns npos and
      // erase(0, npos) clears the string.
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      start = comma + 1;
      const Field* found = nullptr;
      for (const Field& field : table.fields()) {
        // Matching ignores case and takes the first field that matches. A name listed twice is
        // pushed twice.
        if (upper(field.name) == upper(name)) {
          found = &field;
          selection->field_indexes.push_back(static_cast<size_t>(&field - table.fields().data()));
          break;
        }
      }
      if (found == nullptr) {
        return fail(table.file(), "--fields: the table has no field '" + name + "' (tarvex info " +
                                      table.file() + " lists its fields)");
      }
    }
  }
  const std::string where = line.value("--where");
  if (!where.empty()) {
    const std::string wrong = selection->filter.parse(where, table.fields());
    if (!wrong.empty()) {
      return fail(table.file(), "--where: " + wrong + " (tarvex dump --help describes conditions)");
    }
  }
  if (!selection->by_index) return kExitOk;
  const IndexFile& index = session.index;
  // key_of leaves the key unset when its option is absent, which keeps that side of the range
  // open.
  const auto key_of = [&](const char* option, std::optional<std::string>* key) {
    auto it = line.values.find(option);
    if (it == line.values.end()) return kExitOk;
    std::string bytes;
    const std::string wrong = key_for_value(index, table, selection->values, it->second, &bytes);
    if (!wrong.empty()) return fail(index.file(), std::string(option) + ": " + wrong);
    *key = bytes;
    return kExitOk;
  };
  if (int result = key_of("--from", &selection->range.from)) return result;
  if (int result = key_of("--to", &selection->range.to)) return result;
  // --key is written into range.from and then copied into range.to, giving a one-key range.
  // read_selection_options already forbids --key with --from or --to, so nothing is overwritten.
  if (int result = key_of("--key", &selection->range.from)) return result;
  if (line.values.count("--key") != 0) selection->range.to = selection->range.from;
  return kExitOk;
}

int for_each_selected(const Session& session, Selection& selection, const RecordVisitor& visit) {
  uint64_t skipped = 0, shown = 0;
  std::string unreadable;
  const auto consider = [&](uint32_t number, const std::string& record) {
    // Returning false stops the walk, and true moves on to the next record.
    if (selection.limit && shown >= *selection.limit) return false;
    const bool deleted = !record.empty() && record[0] == '*';
    if (deleted && selection.deleted == DeletedRecords::kExclude) return true;
    if (!deleted && selection.deleted == DeletedRecords::kOnly) return true;
    // A record the filter cannot evaluate sets unreadable and ends the walk. The error is reported
    // after the walk.
    if (!selection.filter.matches(number, record, selection.values, &unreadable)) {
      return unreadable.empty();
    }
    // The offset counts only records that passed the deleted and filter rules. For example,
    // --offset 2 --limit 3 visits the third to fifth matching records.
    if (skipped < selection.offset) {
      ++skipped;
      return true;
    }
    ++shown;
    // Stopping as soon as the limit is reached means no further record is read after the last one
    // shown.
    return visit(number, record) && !(selection.limit && shown >= *selection.limit);
  };
  const DataTable& table = session.table;
  if (selection.by_index) {
    // walk_keys calls consider for each key in the range, in key order.
    if (int32_t status = walk_keys(session.index, table, selection.range, consider)) {
      return fail(session.index.file(), "the walk through the keys failed", status);
    }
  } else {
    std::string record;
    for (uint32_t number = 1; number <= table.record_count(); ++number) {
      if (int32_t status = table.read(number, &record)) {
        return fail(table.file(), "record " + std::to_string(number) + " cannot be read", status);
      }
      // A false from consider ends the scan early, whether from the limit, the visitor or an
      // unreadable record.
      if (!consider(number, record)) break;
    }
  }
  if (!unreadable.empty()) {
    return fail(table.file(), "--where: " + unreadable + "; the records after it were not read");
  }
  return kExitOk;
}

}  // namespace tarvex_cli
