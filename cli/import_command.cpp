// tarvex import: a new table from a CSV file. The whole CSV is read and
// checked first (field widths come from the longest values), so the table
// is only made when every row fits; a failure while adding the records
// deletes what was made.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "csv.h"
#include "data/dbf_format.h"
#include "edit_session.h"
#include "engine_files.h"
#include "import_types.h"
#include "lock_wait.h"
#include "output.h"
#include "progress_bar.h"
#include "record_format.h"
#include "report.h"
#include "table_values.h"

namespace tarvex_cli {
namespace {

constexpr size_t kMaxFields = tarvex::dbf::kMaxFields;
constexpr size_t kMaxWidth = 254;
constexpr size_t kNameLength = tarvex::dbf::kFdNameCompared;  // characters of a field name
constexpr uint32_t kPlainVersion = 3;

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> lines;     // where each row begins in the file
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
    table->lines.push_back(reader.line());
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

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Field descriptors for the columns (of the type named for them, else a
// character field as wide as the longest value), whether each is typed,
// and "column 'x' becomes field X" for each renamed one; kExitFailed with a
// message when a column does not fit or a type names no column.
int describe_fields(const std::string& file, const CsvTable& csv, size_t first,
                    const std::map<std::string, ColumnType>& types,
                    std::vector<FieldDescriptor>* fields, std::vector<bool>* typed,
                    std::vector<std::string>* renames) {
  if (csv.header.size() - first > kMaxFields) {
    return fail(file, std::to_string(csv.header.size() - first) +
                          " columns: a table holds at most 255 fields");
  }
  std::set<std::string> taken, used;
  for (size_t column = first; column < csv.header.size(); ++column) {
    auto type = types.find(upper(csv.header[column]));
    if (type != types.end()) {
      used.insert(type->first);
      FieldDescriptor field{};
      const std::string name = field_name(csv.header[column], column - first + 1, &taken);
      if (name != csv.header[column]) {
        renames->push_back("column '" + escape_text(csv.header[column]) + "' becomes field " +
                           name);
      }
      std::memcpy(field.name, name.data(), name.size());
      field.type = type->second.type;
      field.length = static_cast<uint8_t>(type->second.width);
      field.decimals = static_cast<uint8_t>(type->second.decimals);
      fields->push_back(field);
      typed->push_back(true);
      continue;
    }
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
    typed->push_back(false);
  }
  for (const auto& type : types) {
    if (used.count(type.first) == 0) {
      return fail(file, "a type is given for " + type.first +
                            ", which is not a column of the header row; nothing was made");
    }
  }
  return kExitOk;
}

// Adds a record per row: typed columns through the value layer (in the
// table's code page), the others as their bytes. kExitOk, or kExitFailed
// with the message naming the line and field.
int add_records(const std::string& csv_file, const CsvTable& csv, size_t first,
                const std::vector<FieldDescriptor>& fields, const std::vector<bool>& typed,
                const DataTable& table, TableValues* values) {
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
      const size_t index = column - first;
      std::string error;
      if (!typed[index]) {
        record.replace(offset, row[column].size(), row[column]);
      } else if (!values->encode_text(index, row[column], &record, &error)) {
        return fail(csv_file,
                    "line " + std::to_string(csv.lines[r]) + ", " + error + "; nothing was made");
      }
      offset += fields[index].length;
    }
    pack.func = ADD_RECORD_XB;
    if (int32_t status = CallGate(&pack)) {
      return fail(table.file(),
                  "line " + std::to_string(csv.lines[r]) + " could not be added; nothing was made",
                  status);
    }
  }
  bar.show(csv.rows.size(), csv.rows.size());
  return kExitOk;
}

void delete_file(const std::string& file) {
  FilePack pack{};
  pack.func = DELETE_FILE_XB;
  pack.name = file.c_str();
  (void)CallGate(&pack);  // best effort: the failure has been reported already
}

// The field of the table each column fills: by name, in any case, as the
// table stores it or as the engine gives it. kExitFailed with the message
// when a column names no field.
int match_columns(const std::string& csv_file, const CsvTable& csv, size_t first,
                  const DataTable& table, const TableValues& values, std::vector<size_t>* places) {
  for (size_t column = first; column < csv.header.size(); ++column) {
    const std::string wanted = upper(csv.header[column]);
    size_t place = table.fields().size();
    for (size_t i = 0; i < table.fields().size() && place == table.fields().size(); ++i) {
      if (upper(values.name(i)) == wanted || table.fields()[i].name == wanted) place = i;
    }
    if (place == table.fields().size()) {
      return fail(csv_file, "column '" + escape_text(csv.header[column]) + "' is not a field of " +
                                table.file() + " (tarvex info " + table.file() +
                                " lists its fields); nothing was added");
    }
    places->push_back(place);
  }
  return kExitOk;
}

// Adds the rows to an existing table, keeping the indexes named in step.
// Every row is encoded first, so that nothing is added when one does not
// fit; then each row goes in with INSERT_XB over the indexes (the record
// and all its keys, or none of them).
int append_rows(const CommandLine& line, const std::string& csv_file, const CsvTable& csv,
                size_t first) {
  const std::string file = line.value("--into");
  double wait = 0;
  if (int result = read_wait_option(line, "import", &wait)) return result;
  EditSession session;
  if (int result = session.open(file, line.all("--index"), wait)) return result;
  const DataTable& table = session.table;
  TableValues values;
  if (int result = values.open(table, line.value("--encoding"))) return result;
  std::vector<size_t> places;
  if (int result = match_columns(csv_file, csv, first, table, values, &places)) return result;

  // Fields no column fills are blank (or null).
  std::string blank(table.record_length(), ' ');
  for (size_t i = 0; i < table.fields().size(); ++i) {
    if (std::find(places.begin(), places.end(), i) != places.end()) continue;
    std::string error;
    if (!values.encode_text(i, "", &blank, &error)) {
      return fail(csv_file, error + ", which no column fills; nothing was added");
    }
  }
  std::vector<std::string> records;
  for (size_t r = 0; r < csv.rows.size(); ++r) {
    std::string record = blank;
    if (first == 1 && csv.rows[r][0] == "*") record[0] = '*';
    for (size_t column = first; column < csv.header.size(); ++column) {
      std::string error;
      if (!values.encode_text(places[column - first], csv.rows[r][column], &record, &error)) {
        return fail(csv_file,
                    "line " + std::to_string(csv.lines[r]) + ", " + error + "; nothing was added");
      }
    }
    records.push_back(record);
  }
  {
    ProgressBar bar("import");
    for (size_t r = 0; r < records.size(); ++r) {
      bar.show(r, records.size());
      std::string failed_file;
      if (int32_t status = session.add(&records[r], &failed_file)) {
        const std::string why = status == TX_KEY_EXISTS
                                    ? ": its key is in the index already, which allows no equal "
                                      "keys"
                                    : "";
        return fail(failed_file,
                    "line " + std::to_string(csv.lines[r]) + " of " + csv_file +
                        " could not be added" + why + "; " + counted(r, "row") + " before it " +
                        (r == 1 ? "was" : "were") + " added, it and the rows after it were not",
                    status);
      }
    }
  }
  if (int result = session.finish()) return result;
  std::printf(
      "%s: %s appended from %s%s\n", shown_name(file).c_str(),
      counted(records.size(), "record").c_str(), shown_name(csv_file).c_str(),
      session.indexes.empty()
          ? ""
          : (", " + counted(session.indexes.size(), "index", "indexes") + " kept in step").c_str());
  return kExitOk;
}

}  // namespace

int run_import(const CommandLine& line) {
  const std::string& csv_file = line.operands[0];
  const std::string file = line.value("--into");
  const bool append = line.has("--append");
  if (append && (line.values.count("--types") || line.values.count("--schema"))) {
    std::fprintf(stderr,
                 "tarvex import: --types and --schema make a new table; with --append the "
                 "table's own fields apply\n");
    return kExitUsage;
  }
  if (!append && line.values.count("--index")) {
    std::fprintf(stderr, "tarvex import: --index keeps indexes in step with --append only\n");
    return kExitUsage;
  }
  std::map<std::string, ColumnType> types;
  if (int result = read_column_types(line, &types)) return result;
  std::string text;
  CsvTable csv;
  if (int result = read_whole_file(csv_file, &text)) return result;
  if (int result = parse(csv_file, std::move(text), &csv)) return result;
  const size_t first = csv.deletion_column ? 1 : 0;
  if (append) return append_rows(line, csv_file, csv, first);
  std::vector<FieldDescriptor> fields;
  std::vector<bool> typed;
  std::vector<std::string> renames;
  if (int result = describe_fields(csv_file, csv, first, types, &fields, &typed, &renames)) {
    return result;
  }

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
  DataTable table;
  if (int32_t status = table.open(file, kWriteMode)) {
    delete_file(file);
    return fail(file, "cannot open the new table", status);
  }
  TableValues values;
  int result = values.open(table, "");
  if (result == kExitOk) result = add_records(csv_file, csv, first, fields, typed, table, &values);
  const int32_t close_status = table.close();
  if (result != kExitOk || close_status != 0) {
    delete_file(file);
    if (result != kExitOk) return result;
    return fail(file, "closing the new table failed", close_status);
  }
  // The mapping only once the table is made: a refused import maps nothing.
  for (const std::string& rename : renames) std::printf("%s\n", rename.c_str());
  std::printf("%s: %s in %s, from %s\n", shown_name(file).c_str(),
              counted(csv.rows.size(), "record").c_str(),
              counted(fields.size(), types.empty() ? "character field" : "field").c_str(),
              shown_name(csv_file).c_str());
  return kExitOk;
}

}  // namespace tarvex_cli
