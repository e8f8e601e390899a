// A table's fields as SQL: the column types of the SQLite and PostgreSQL
// dialects, CREATE TABLE with every identifier quoted, and each record's
// values in the form export binds them.
#pragma once

#include <string>
#include <vector>

#include "engine_files.h"

namespace tarvex_cli {

enum class SqlDialect { kSqlite, kPostgres };

// "name" with every " doubled: safe for any bytes but NUL (names hold none).
std::string quote_identifier(const std::string& name);

// The column type of a field in the dialect.
std::string column_type(const Field& field, SqlDialect dialect);

// CREATE TABLE "table" ("FIELD" TYPE, ...);
std::string create_table(const std::string& table, const std::vector<Field>& fields,
                         SqlDialect dialect);

// A field's value as export stores it.
struct SqlValue {
  enum Kind { kNull, kInteger, kText, kBlob } kind = kNull;
  long long integer = 0;
  std::string bytes;  // text (UTF-8) or blob
};

// Character text and memos: UTF-8 as stored when the bytes are valid UTF-8,
// else each byte read as Latin-1 (the tool's reading of bytes of no known
// code page). Numbers as their text (the column's affinity makes them
// numbers, decimals exact), dates as YYYY-MM-DD, logicals as 1 or 0; blank
// numbers, dates, logicals and memos as NULL; other types as bytes.
SqlValue sql_value(const Field& field, const std::string& value);

// The text as UTF-8 (see sql_value).
std::string as_utf8(const std::string& bytes);

}  // namespace tarvex_cli
