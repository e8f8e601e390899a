// A table's fields as SQL: the column types of the SQLite and PostgreSQL
// dialects and CREATE TABLE with every identifier quoted.
#pragma once

#include <string>
#include <vector>

#include "engine_files.h"

namespace tarvex_cli {

enum class SqlDialect { kSqlite, kPostgres };

// "name" with every " doubled: safe for any bytes but NUL (names hold none).
std::string quote_identifier(const std::string& name);

// The column type of a field in the dialect, after the value the value
// layer reads from it.
std::string column_type(const Field& field, SqlDialect dialect);

// The fields that become columns: all but the null flags (type 0), which
// say how nulls are stored rather than hold a value.
bool is_column(const Field& field);

// CREATE TABLE "table" ("NAME" TYPE, ...) over the column fields, each
// named by `names` (the names as the table stores them, UTF-8).
std::string create_table(const std::string& table, const std::vector<Field>& fields,
                         const std::vector<std::string>& names, SqlDialect dialect);

}  // namespace tarvex_cli
