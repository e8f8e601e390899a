/*
 * Maps each field's type letter and size to a SQLite or PostgreSQL column type, and assembles a
 * CREATE TABLE statement from the column fields with quoted names.
 */
#include "sql_schema.h"

namespace tarvex_cli {

std::string quote_identifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    // Each quote is written twice, so the name a"b comes out as "a""b".
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string column_type(const Field& field, SqlDialect dialect) {
  const bool sqlite = dialect == SqlDialect::kSqlite;
  const std::string width = std::to_string(field.width);
  switch (field.type) {
    case 'C':
      return sqlite ? "TEXT" : "varchar(" + width + ")";
    case 'N':
      // SQLite keeps whole numbers as INTEGER. With decimals, or in PostgreSQL, the width and
      // decimals carry over, so N 10,2 gives NUMERIC or numeric(10,2).
      if (sqlite) return field.decimals == 0 ? "INTEGER" : "NUMERIC";
      return "numeric(" + width + "," + std::to_string(field.decimals) + ")";
    case 'F':
      return sqlite ? "REAL" : "double precision";
    case 'D':
      return sqlite ? "TEXT" : "date";
    case 'L':
      return sqlite ? "INTEGER" : "boolean";
    case 'M':
    case 'V':
      return sqlite ? "TEXT" : "text";
    case 'I':
    case '+':
      return sqlite ? "INTEGER" : "integer";
    case 'Y':
      return sqlite ? "NUMERIC" : "numeric(19,4)";
    case 'T':
      return sqlite ? "TEXT" : "timestamp";
    case 'B':
      // A double in a table with field flags, else a memo (text).
      if (field.width == 8) return sqlite ? "REAL" : "double precision";
      return sqlite ? "TEXT" : "text";
    default:
      // Any other type letter becomes raw bytes.
      return sqlite ? "BLOB" : "bytea";
  }
}

bool is_column(const Field& field) { return field.type != '0'; }

std::string create_table(const std::string& table, const std::vector<Field>& fields,
                         const std::vector<std::string>& names, SqlDialect dialect) {
  std::string sql = "CREATE TABLE " + quote_identifier(table) + " (";
  // Skipped fields take no separator: the first column written opens with a newline, and every
  // later one with a comma first. names is read at the same index as fields, so it needs an entry
  // for each field.
  const char* separator = "\n  ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!is_column(fields[i])) continue;
    sql += separator + quote_identifier(names[i]) + " " + column_type(fields[i], dialect);
    separator = ",\n  ";
  }
  return sql + "\n);";
}

}  // namespace tarvex_cli
