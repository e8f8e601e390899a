// tarvex dump: every record of a table, in file order or in the order of an
// index, as aligned text or as RFC 4180 CSV, memo texts included.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "csv.h"
#include "engine_files.h"
#include "output.h"
#include "record_format.h"
#include "report.h"
#include "session.h"
#include "table_values.h"

namespace tarvex_cli {
namespace {

// Output gathers in out_ and is written to stdout once it reaches 65536 bytes, bounding memory on
// large tables.
constexpr size_t kFlushSize = 1 << 16;
// Minimum width for M, G and P fields, and for B fields whose width is not 8, whose shown text has
// no fixed length.
constexpr size_t kMinMemoColumn = 10;

// Aligned text, CSV, or JSON Lines (one object per record).
enum class DumpFormat { kText, kCsv, kJsonLines };

// Columns a value of the field takes as text: typed values are shown in
// their own form, not as stored.
size_t shown_width(const Field& field) {
  switch (field.type) {
    case 'M':
    case 'G':
    case 'P':
      return kMinMemoColumn;
    case 'D':
      return 10;  // YYYY-MM-DD
    case 'T':
      return 19;  // YYYY-MM-DDTHH:MM:SS
    case 'L':
      return 5;  // false
    case 'I':
    case '+':
      return 11;
    case 'Y':
      return 20;
    case 'B':
      return field.width == 8 ? 17 : kMinMemoColumn;
    default:
      return field.width;
  }
}

// Calls must go begin, then add once per record, then finish; begin fills widths_, and text rows
// index widths_ for every cell, so adding rows without begin reads past its end.
class Dumper {
 public:
  Dumper(const DataTable& table, TableValues& values, DumpFormat format, bool upper_names)
      : table_(table),
        values_(values),
        csv_(format == DumpFormat::kCsv),
        json_(format == DumpFormat::kJsonLines),
        upper_names_(upper_names) {
    // The null flags field is how nulls are stored, not a value of its own.
    for (size_t i = 0; i < table.fields().size(); ++i) {
      if (table.fields()[i].type != '0') shown_.push_back(i);
    }
  }

  void begin();
  // Appends the record; memo failures are reported and counted.
  void add(uint32_t number, const std::string& record);
  // Writes what is left; kExitOk unless a memo could not be read.
  int finish();

 private:
  std::string name(size_t index) const;
  tarvex_values::Value cell(size_t index, uint32_t number, const std::string& record);
  void emit_text_row(const std::vector<std::string>& cells);
  void flush_if_full();

  const DataTable& table_;
  TableValues& values_;
  const bool csv_;
  const bool json_;
  const bool upper_names_;
  std::vector<size_t> shown_;   // the fields shown, by index
  std::vector<size_t> widths_;  // text: number, deleted mark, then the fields
  std::string out_;
  bool memo_failed_ = false;
};

std::string Dumper::name(size_t index) const {
  std::string shown = values_.name(index);
  if (upper_names_) {
    for (char& c : shown) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return shown;
}

void Dumper::begin() {
  if (json_) return;  // every line names its fields
  std::vector<std::string> names;
  if (csv_) {
    names.push_back("deleted");
    for (size_t index : shown_) names.push_back(name(index));
    append_csv_row(names, &out_);
    return;
  }
  // The number column fits the largest record number, e.g. 1234 records give 4 columns; the header
  // "#" needs only 1.
  widths_.push_back(std::max<size_t>(1, std::to_string(table_.record_count()).size()));
  widths_.push_back(3);
  names = {"#", "del"};
  for (size_t index : shown_) {
    const Field& field = table_.fields()[index];
    const size_t width = shown_width(field);
    // A column takes the wider of the type's shown width and its name, e.g. a D field named X gets
    // 10, and a 3-wide field of another type named CUSTOMER gets 8.
    widths_.push_back(std::max(width, display_width(name(index))));
    names.push_back(escape_text(name(index)));
  }
  emit_text_row(names);
}

tarvex_values::Value Dumper::cell(size_t index, uint32_t number, const std::string& record) {
  tarvex_values::Value value;
  std::string error;
  // A failed read marks the dump as failed and is reported, but the default value is still shown
  // so the row keeps all its columns.
  if (!values_.value(number, index, record, &value, &error)) {
    memo_failed_ = true;
    fail(table_.file(), error);
  }
  return value;
}

void Dumper::add(uint32_t number, const std::string& record) {
  // A '*' in the first byte marks the record deleted; an empty record counts as not deleted.
  const bool deleted = !record.empty() && record[0] == '*';
  std::vector<std::string> cells;
  if (json_) {
    JsonObject fields;
    for (size_t index : shown_)
      fields.add_utf8(name(index), value_json(cell(index, number, record)));
    out_ += JsonObject()
                .number("record", number)
                .boolean("deleted", deleted)
                .add("fields", fields.str())
                .str();
    out_ += '\n';
  } else if (csv_) {
    cells.push_back(deleted ? "*" : "");
    for (size_t index : shown_) cells.push_back(value_text(cell(index, number, record)));
    append_csv_row(cells, &out_);
  } else {
    cells.push_back(std::to_string(number));
    cells.push_back(deleted ? "*" : "");
    for (size_t index : shown_)
      cells.push_back(escape_text(value_text(cell(index, number, record))));
    emit_text_row(cells);
  }
  flush_if_full();
}

// Numbers right-aligned, everything else left-aligned; no trailing blanks.
void Dumper::emit_text_row(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += "  ";
    const size_t width = display_width(cells[i]);
    // A cell wider than its column gets no padding and shifts the later cells to the right.
    const size_t pad = widths_[i] > width ? widths_[i] - width : 0;
    // Only the first cell, the record number, is padded on the left, which right-aligns it.
    if (i == 0) row.append(pad, ' ');
    row += cells[i];
    if (i != 0) row.append(pad, ' ');
  }
  // If the row is all blanks, find_last_not_of returns npos, npos + 1 wraps to 0, and the whole
  // row is erased.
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

// A read failure first writes what was already gathered, so the output ends at the last good
// record before the error is reported.
int dump_in_file_order(const DataTable& table, Dumper* dumper) {
  std::string record;
  for (uint32_t number = 1; number <= table.record_count(); ++number) {
    if (int32_t status = table.read(number, &record)) {
      dumper->finish();
      return fail(table.file(), "record " + std::to_string(number) + " cannot be read", status);
    }
    dumper->add(number, record);
  }
  return dumper->finish();
}

int dump_in_key_order(const DataTable& table, const IndexFile& index, Dumper* dumper) {
  // The buffer is sized to the record length and handed to the pack; each step's record is passed
  // to add from it.
  std::string record(table.record_length(), '\0');
  uint8_t key[kKeyBufferSize];
  AccessPack pack{};
  pack.func = GET_FIRST_XB;
  pack.handle = index.handle();
  pack.record_buffer = record.data();
  pack.key_buffer = key;
  // The first call uses GET_FIRST_XB and later ones GET_NEXT_XB; end of index or an empty index
  // ends the walk normally, and any other nonzero status flushes and fails.
  for (int32_t status = CallGate(&pack);; status = CallGate(&pack)) {
    if (status == TX_END_OF_INDEX || status == TX_INDEX_EMPTY) break;
    if (status != 0) {
      dumper->finish();
      return fail(index.file(), "the walk through the keys failed", status);
    }
    // pack.record gives the number of the record the current key belongs to.
    dumper->add(static_cast<uint32_t>(pack.record), record);
    pack.func = GET_NEXT_XB;
  }
  return dumper->finish();
}

void warn_about_memo_fields(const DataTable& table) {
  const bool memo_fields = std::any_of(table.fields().begin(), table.fields().end(),
                                       [](const Field& field) { return field.type == 'M'; });
  // Only M fields cause a warning; a table with G or P fields but no M field gets none.
  if (!memo_fields || table.has_memo_file()) return;
  if (table.memo_status() != 0) {
    fail(table.file(), "the memo file could not be opened; memo fields are shown as stored",
         table.memo_status());
  } else {
    char version[8];
    // Only the low byte is shown as two hex digits, e.g. 3 becomes 0x03; eight bytes hold that and
    // the terminator.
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
  // Checked before the table is opened, so conflicting flags touch no file.
  if (line.has("--csv") && line.has("--json")) {
    std::fprintf(stderr, "tarvex dump: --csv and --json cannot be used together\n");
    return kExitUsage;
  }
  Session session;
  if (int result = session.open(file, index_file, kReadMode, true)) return result;
  const DataTable& table = session.table;
  warn_about_memo_fields(table);
  TableValues values;
  if (int result = values.open(table, line.value("--encoding"))) return result;

  const DumpFormat format = line.has("--json")  ? DumpFormat::kJsonLines
                            : line.has("--csv") ? DumpFormat::kCsv
                                                : DumpFormat::kText;
  Dumper dumper(table, values, format, line.has("--upper-names"));
  dumper.begin();
  // With --index the records come in key order through session.index; otherwise every record is
  // dumped in file order, deleted ones included.
  int result = index_file.empty() ? dump_in_file_order(table, &dumper)
                                  : dump_in_key_order(table, session.index, &dumper);
  // A memo file that failed to open makes the exit code a failure even when every record was
  // dumped.
  if (table.memo_status() != 0) result = kExitFailed;
  return result;
}

}  // namespace tarvex_cli
