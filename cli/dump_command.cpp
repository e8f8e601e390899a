// tarvex dump: the records of a table, in file order or in the order of an
// index, chosen by the selection options, as aligned text, RFC 4180 CSV or
// JSON Lines, memo texts included.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "csv.h"
#include "engine_files.h"
#include "lock_wait.h"
#include "output.h"
#include "record_format.h"
#include "report.h"
#include "selection.h"
#include "session.h"

namespace tarvex_cli {
namespace {

constexpr size_t kFlushSize = 1 << 16;
constexpr size_t kMinMemoColumn = 10;
constexpr uint32_t kOlderMemoVersion = 0x83;

// Aligned text, CSV, or JSON Lines (one object per record).
enum class DumpFormat { kText, kCsv, kJsonLines };

class Dumper {
 public:
  Dumper(const DataTable& table, const std::vector<Field>& fields, DumpFormat format)
      : table_(table),
        fields_(fields),
        csv_(format == DumpFormat::kCsv),
        json_(format == DumpFormat::kJsonLines) {}

  void begin();
  // Appends the record; memo failures are reported and counted.
  void add(uint32_t number, const std::string& record);
  // Writes what is left; kExitOk unless a memo could not be read.
  int finish();

 private:
  std::string cell(const Field& field, uint32_t number, const std::string& record);
  void emit_text_row(const std::vector<std::string>& cells);
  void flush_if_full();

  const DataTable& table_;
  const std::vector<Field>& fields_;
  const bool csv_;
  const bool json_;
  std::vector<size_t> widths_;  // text: number, deleted mark, then the fields
  std::string out_;
  bool memo_failed_ = false;
};

void Dumper::begin() {
  if (json_) return;  // every line names its fields
  std::vector<std::string> names;
  if (csv_) {
    names.push_back("deleted");
    for (const Field& field : fields_) names.push_back(field.name);
    append_csv_row(names, &out_);
    return;
  }
  widths_.push_back(std::max<size_t>(1, std::to_string(table_.record_count()).size()));
  widths_.push_back(3);
  names = {"#", "del"};
  for (const Field& field : fields_) {
    const size_t width = field.type == 'M' ? kMinMemoColumn : field.width;
    widths_.push_back(std::max(width, field.name.size()));
    names.push_back(field.name);
  }
  emit_text_row(names);
}

std::string Dumper::cell(const Field& field, uint32_t number, const std::string& record) {
  std::string value = field_value(field, record);
  if (field.type != 'M' || !table_.has_memo_file()) return value;
  uint32_t memo = 0;
  bool valid = true;
  if (!memo_number(value, &memo, &valid)) {
    if (valid) return {};  // blank or zero: no memo
    memo_failed_ = true;
    fail(table_.file(), "record " + std::to_string(number) + ", field " + field.name + ": '" +
                            escape_text(value) + "' is not a memo number");
    return csv_ || json_ ? std::string() : "[not a memo number]";
  }
  std::string text;
  if (int32_t status = table_.read_memo(memo, &text)) {
    memo_failed_ = true;
    fail(table_.file(),
         "record " + std::to_string(number) + ", field " + field.name + ": memo " +
             std::to_string(memo) + " cannot be read",
         status);
    return csv_ || json_ ? std::string() : "[memo " + std::to_string(memo) + " unreadable]";
  }
  return text;
}

void Dumper::add(uint32_t number, const std::string& record) {
  const bool deleted = !record.empty() && record[0] == '*';
  std::vector<std::string> cells;
  if (json_) {
    JsonObject fields;
    for (const Field& field : fields_) fields.text(field.name, cell(field, number, record));
    out_ += JsonObject()
                .number("record", number)
                .boolean("deleted", deleted)
                .add("fields", fields.str())
                .str();
    out_ += '\n';
  } else if (csv_) {
    cells.push_back(deleted ? "*" : "");
    for (const Field& field : fields_) cells.push_back(cell(field, number, record));
    append_csv_row(cells, &out_);
  } else {
    cells.push_back(std::to_string(number));
    cells.push_back(deleted ? "*" : "");
    for (const Field& field : fields_) {
      cells.push_back(escape_text(cell(field, number, record)));
    }
    emit_text_row(cells);
  }
  flush_if_full();
}

// Numbers right-aligned, everything else left-aligned; no trailing blanks.
void Dumper::emit_text_row(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += "  ";
    const size_t pad = widths_[i] > cells[i].size() ? widths_[i] - cells[i].size() : 0;
    if (i == 0) row.append(pad, ' ');
    row += cells[i];
    if (i != 0) row.append(pad, ' ');
  }
  row.erase(row.find_last_not_of(' ') + 1);
  out_ += row;
  out_ += '\n';
}

void Dumper::flush_if_full() {
  if (out_.size() < kFlushSize) return;
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  out_.clear();
}

int Dumper::finish() {
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  out_.clear();
  std::fflush(stdout);
  return memo_failed_ ? kExitFailed : kExitOk;
}

void warn_about_memo_fields(const DataTable& table) {
  const bool memo_fields = std::any_of(table.fields().begin(), table.fields().end(),
                                       [](const Field& field) { return field.type == 'M'; });
  if (!memo_fields || table.has_memo_file()) return;
  if (table.memo_status() != 0) {
    fail(table.file(), "the memo file could not be opened; memo fields are shown as stored",
         table.memo_status());
  } else if ((table.stat().version & 0xFF) == kOlderMemoVersion) {
    warn(table.file(),
         "the version byte 0x83 names a memo file of the older format (512-byte "
         "blocks, each text ended by 0x1A), which this tool does not read; memo "
         "fields show the block numbers stored in the records");
  } else {
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", table.stat().version & 0xFF);
    warn(table.file(), std::string("the version byte ") + version +
                           " names no memo file (the engine opens one only when bits 0x88 are"
                           " set); memo fields are shown as stored");
  }
}

}  // namespace

int run_dump(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const std::string index_file = line.value("--index");
  if (line.has("--csv") && line.has("--json")) {
    std::fprintf(stderr, "tarvex dump: --csv and --json cannot be used together\n");
    return kExitUsage;
  }
  Selection selection;
  if (int result = read_selection_options(line, "dump", DeletedRecords::kInclude, &selection)) {
    return result;
  }
  Session session;
  if (int result = read_wait_option(line, "dump", &session.wait_seconds)) return result;
  if (int result = session.open(file, index_file, kReadMode, true)) return result;
  if (int result = bind_selection(line, session, &selection)) return result;
  const DataTable& table = session.table;
  warn_about_memo_fields(table);

  const DumpFormat format = line.has("--json")  ? DumpFormat::kJsonLines
                            : line.has("--csv") ? DumpFormat::kCsv
                                                : DumpFormat::kText;
  Dumper dumper(table, selection.fields, format);
  dumper.begin();
  const int walked =
      for_each_selected(session, selection, [&](uint32_t number, const std::string& record) {
        dumper.add(number, record);
        return true;
      });
  int result = dumper.finish();
  if (walked != kExitOk || table.memo_status() != 0) result = kExitFailed;
  return result;
}

}  // namespace tarvex_cli
