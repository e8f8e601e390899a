// tarvex import: a new table from a CSV file. The whole CSV is read and
// checked first (field widths come from the longest values), so the table
// is only made when every row fits; a failure while adding the records
// deletes what was made.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "csv.h"
#include "data/dbf_format.h"
#include "engine_files.h"
#include "output.h"
#include "progress_bar.h"
#include "record_format.h"
#include "report.h"

namespace tarvex_cli {
namespace {

constexpr size_t kMaxFields = tarvex::dbf::kMaxFields;
constexpr size_t kMaxWidth = 254;
constexpr size_t kNameLength = tarvex::dbf::kFdNameCompared;  // characters of a field name
constexpr uint32_t kPlainVersion = 3;

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  bool deletion_column = false;  // the first column is "deleted" (* or nothing)
};

int read_whole_file(const std::string& file, std::string* text) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return fail(file, "cannot open the CSV file", errno);
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text->append(chunk, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return fail(file, "cannot read the CSV file", EIO);
  return kExitOk;
}

int parse(const std::string& file, std::string text, CsvTable* table) {
  CsvReader reader(std::move(text));
  if (!reader.next(&table->header)) {
    if (!reader.error().empty()) {
      return fail(file, "line " + std::to_string(reader.line()) + ": " + reader.error());
    }
    return fail(file, "the file is empty: a header row with the column names is needed");
  }
  std::vector<std::string> row;
  while (reader.next(&row)) {
    if (row.size() != table->header.size()) {
      return fail(file, "line " + std::to_string(reader.line()) + ": " +
                            std::to_string(row.size()) + " values, but the header names " +
                            std::to_string(table->header.size()) + " columns");
    }
    table->rows.push_back(row);
  }
  if (!reader.error().empty()) {
    return fail(file, "line " + std::to_string(reader.line()) + ": " + reader.error());
  }
  table->deletion_column = table->header.size() > 1 && table->header[0] == "deleted";
  for (const auto& r : table->rows) {
    if (table->deletion_column && !r[0].empty() && r[0] != "*") table->deletion_column = false;
  }
  return kExitOk;
}

// Upper case, letters, digits and _, starting with a letter, at most 10
// characters, unique among `taken`.
std::string field_name(const std::string& column, size_t position, std::set<std::string>* taken) {
  std::string name;
  for (unsigned char c : column) {
    name.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(std::toupper(c)) : '_');
  }
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "F" + name;
  if (column.empty()) name = "FIELD" + std::to_string(position);
  name.resize(std::min(name.size(), kNameLength));
  const std::string stem = name;
  for (int n = 2; taken->count(name) != 0; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    name = stem.substr(0, kNameLength - suffix.size()) + suffix;
  }
  taken->insert(name);
  return name;
}

// Field descriptors for the columns, and "column 'x' becomes field X" for
// each renamed one; kExitFailed with a message when a column does not fit a
// character field.
int describe_fields(const std::string& file, const CsvTable& csv, size_t first,
                    std::vector<FieldDescriptor>* fields, std::vector<std::string>* renames) {
  if (csv.header.size() - first > kMaxFields) {
    return fail(file, std::to_string(csv.header.size() - first) +
                          " columns: a table holds at most 255 fields");
  }
  std::set<std::string> taken;
  for (size_t column = first; column < csv.header.size(); ++column) {
    size_t width = 1;
    for (size_t r = 0; r < csv.rows.size(); ++r) {
      const size_t length = csv.rows[r][column].size();
      if (length > kMaxWidth) {
        return fail(file, "row " + std::to_string(r + 1) + ", column '" + csv.header[column] +
                              "': " + std::to_string(length) +
                              " bytes; a character field holds at most 254");
      }
      width = std::max(width, length);
    }
    FieldDescriptor field{};
    const std::string name = field_name(csv.header[column], column - first + 1, &taken);
    if (name != csv.header[column]) {
      renames->push_back("column '" + escape_text(csv.header[column]) + "' becomes field " + name);
    }
    std::memcpy(field.name, name.data(), name.size());
    field.type = 'C';
    field.length = static_cast<uint8_t>(width);
    fields->push_back(field);
  }
  return kExitOk;
}

int32_t add_records(const CsvTable& csv, size_t first, const std::vector<FieldDescriptor>& fields,
                    const DataTable& table, size_t* failed_row) {
  std::string record(table.record_length(), ' ');
  AccessPack pack{};
  pack.handle = table.handle();
  pack.record_buffer = record.data();
  ProgressBar bar("import");
  for (size_t r = 0; r < csv.rows.size(); ++r) {
    bar.show(r, csv.rows.size());
    const auto& row = csv.rows[r];
    std::fill(record.begin(), record.end(), ' ');
    if (first == 1 && row[0] == "*") record[0] = '*';
    size_t offset = 1;
    for (size_t column = first; column < row.size(); ++column) {
      record.replace(offset, row[column].size(), row[column]);
      offset += fields[column - first].length;
    }
    pack.func = ADD_RECORD_XB;
    if (int32_t status = CallGate(&pack)) {
      *failed_row = r + 1;
      return status;
    }
  }
  bar.show(csv.rows.size(), csv.rows.size());
  return 0;
}

void delete_file(const std::string& file) {
  FilePack pack{};
  pack.func = DELETE_FILE_XB;
  pack.name = file.c_str();
  (void)CallGate(&pack);  // best effort: the failure has been reported already
}

}  // namespace

int run_import(const CommandLine& line) {
  const std::string& csv_file = line.operands[0];
  const std::string file = line.value("--into");
  std::string text;
  CsvTable csv;
  if (int result = read_whole_file(csv_file, &text)) return result;
  if (int result = parse(csv_file, std::move(text), &csv)) return result;
  const size_t first = csv.deletion_column ? 1 : 0;
  std::vector<FieldDescriptor> fields;
  std::vector<std::string> renames;
  if (int result = describe_fields(csv_file, csv, first, &fields, &renames)) return result;

  Engine engine;
  if (int32_t status = engine.start()) return fail(file, "cannot start the engine", status);
  CreateDataPack create{};
  create.func = CREATE_DATA_XB;
  create.file_name = file.c_str();
  create.field_count = static_cast<int32_t>(fields.size());
  create.fields = fields.data();
  create.version = kPlainVersion;
  if (int32_t status = CallGate(&create)) {
    return fail(file,
                status == TX_FILE_EXISTS ? "cannot make the table: the file exists"
                                         : "cannot make the table",
                status);
  }
  // The mapping only once the table exists: a refused import maps nothing.
  for (const std::string& rename : renames) std::printf("%s\n", rename.c_str());
  DataTable table;
  if (int32_t status = table.open(file, kWriteMode)) {
    delete_file(file);
    return fail(file, "cannot open the new table", status);
  }
  size_t failed_row = 0;
  int32_t status = add_records(csv, first, fields, table, &failed_row);
  const int32_t close_status = table.close();
  if (status != 0 || close_status != 0) {
    delete_file(file);
    if (status != 0) {
      return fail(file, "row " + std::to_string(failed_row) + " could not be added", status);
    }
    return fail(file, "closing the new table failed", close_status);
  }
  std::printf("%s: %s in %s, from %s\n", shown_name(file).c_str(),
              counted(csv.rows.size(), "record").c_str(),
              counted(fields.size(), "character field").c_str(), shown_name(csv_file).c_str());
  return kExitOk;
}

}  // namespace tarvex_cli
