// tarvex schema: a table's fields, or CREATE TABLE for an SQL dialect.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "lock_wait.h"
#include "output.h"
#include "record_format.h"
#include "report.h"
#include "session.h"
#include "sql_schema.h"
#include "table_values.h"

namespace tarvex_cli {

// stem drops the directory and the last extension, so "data/CUSTOMERS.DBF" gives "CUSTOMERS".
std::string default_table_name(const std::string& data_file) {
  return std::filesystem::path(data_file).stem().string();
}

int run_schema(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const std::string dialect = line.value("--sql");
  // The dialect is checked before the table is opened, so a wrong --sql exits 2 without touching
  // the file.
  if (!dialect.empty() && dialect != "sqlite" && dialect != "postgres") {
    std::fprintf(stderr, "tarvex schema: --sql takes sqlite or postgres, not '%s'\n",
                 dialect.c_str());
    return kExitUsage;
  }
  Session session;
  if (int result = read_wait_option(line, "schema", &session.wait_seconds)) return result;
  if (int result = session.open(file, "", kReadMode, true)) return result;
  const std::vector<Field>& fields = session.table.fields();
  TableValues values;
  // The column names come from TableValues, decoded through --encoding, rather than from the raw
  // bytes in Field.
  if (int result = values.open(session.table, line.value("--encoding"))) return result;
  std::vector<std::string> names;
  for (size_t i = 0; i < fields.size(); ++i) names.push_back(values.name(i));
  if (!dialect.empty()) {
    // A non-empty --table overrides the name taken from the file name.
    const std::string table =
        line.value("--table").empty() ? default_table_name(file) : line.value("--table");
    const SqlDialect chosen = dialect == "sqlite" ? SqlDialect::kSqlite : SqlDialect::kPostgres;
    std::printf("%s\n", create_table(table, fields, names, chosen).c_str());
    return kExitOk;
  }
  // The header's widths match the row format below. The type-name column has a blank heading.
  std::printf("%-10s  %-4s  %-11s  %5s  %8s  %-8s  %s\n", "name", "type", "", "width", "decimals",
              "sqlite", "postgres");
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    // escape_text keeps a name with control bytes on its own line of the table.
    std::printf("%-10s  %-4c  %-11s  %5u  %8u  %-8s  %s\n", escape_text(names[i]).c_str(),
                field.type, type_name(field.type), field.width, field.decimals,
                column_type(field, SqlDialect::kSqlite).c_str(),
                column_type(field, SqlDialect::kPostgres).c_str());
  }
  return kExitOk;
}

}  // namespace tarvex_cli
