// tarvex export: copies the chosen records of a table into a new table of
// an SQLite database, in one transaction, with every value bound as a
// parameter (no SQL is ever built from a value). A failure leaves the
// database as it was (and removes a database file it made).
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "lock_wait.h"
#include "output.h"
#include "progress_bar.h"
#include "report.h"
#include "selection.h"
#include "session.h"
#include "sql_schema.h"
#include "table_values.h"

namespace tarvex_cli {

std::string default_table_name(const std::string& data_file);

namespace {

// The database and the statements, closed on destruction.
class Database {
 public:
  ~Database() {
    // The statement is finalized before the database is closed; both calls accept a null pointer,
    // so a partly made Database still tears down.
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  sqlite3* db() const { return db_; }
  sqlite3** handle() { return &db_; }
  sqlite3_stmt** insert() { return &insert_; }
  sqlite3_stmt* statement() const { return insert_; }
  // sqlite3_open_v2 leaves no handle only when it cannot allocate one, hence the fixed text.
  std::string error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Values go in as SQLite's own types; decimals as their text, which the
// NUMERIC column makes an integer where it is one.
int bind(sqlite3_stmt* insert, int column, const tarvex_values::Value& value) {
  using tarvex_values::ValueKind;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because iso_text returns a
  // temporary that dies before the step.
  const auto text = [&](const std::string& bytes) {
    return sqlite3_bind_text(insert, column, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
  };
  switch (value.kind) {
    case ValueKind::kNull:
      return sqlite3_bind_null(insert, column);
    case ValueKind::kText:
    case ValueKind::kDecimal:
      return text(value.text);
    case ValueKind::kInteger:
      return sqlite3_bind_int64(insert, column, value.integer);
    case ValueKind::kDouble:
      return sqlite3_bind_double(insert, column, value.real);
    case ValueKind::kDate:
    case ValueKind::kDateTime:
      return text(tarvex_values::iso_text(value));
    case ValueKind::kLogical:
      return sqlite3_bind_int(insert, column, value.logical ? 1 : 0);
    case ValueKind::kBytes:
      return sqlite3_bind_blob(insert, column, value.text.data(),
                               static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
  }
  // Reached only for a kind outside the enumerators; the caller then reports that the record
  // cannot be stored.
  return SQLITE_MISUSE;
}

}  // namespace

int run_export(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const std::string out_file = line.value("--sqlite");
  const std::string table_name =
      line.value("--table").empty() ? default_table_name(file) : line.value("--table");
  Selection selection;
  // Deleted records are left out unless the options ask for them.
  if (int result = read_selection_options(line, "export", DeletedRecords::kExclude, &selection)) {
    return result;
  }
  Session session;
  if (int result = read_wait_option(line, "export", &session.wait_seconds)) return result;
  if (int result = session.open(file, line.value("--index"), kReadMode, true)) return result;
  if (int result = bind_selection(line, session, &selection)) return result;
  const DataTable& table = session.table;
  std::vector<Field> columns;
  std::vector<size_t> places;  // of the columns in the table's fields
  std::vector<std::string> names;
  // Fields that is_column rejects get no column, and places maps each column back to its field;
  // for example, if field 1 is not a column, places is {0, 2}.
  for (size_t i : selection.field_indexes) {
    if (!is_column(table.fields()[i])) continue;
    columns.push_back(table.fields()[i]);
    places.push_back(i);
    names.push_back(selection.values.name(i));
  }

  // Checked before sqlite3_open_v2 can create the file, so a failure removes only a file that this
  // run made.
  const bool made_file = !std::filesystem::exists(out_file);
  int result = kExitFailed;
  uint64_t copied = 0;
  {
    // The block scope closes the database before the file can be removed below.
    Database database;
    const auto sql_failure = [&](const std::string& what) {
      return fail(out_file, what + ": " + database.error() + "; the database was not changed");
    };
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here rather than
    // halfway through the rows.
    if (sqlite3_open_v2(out_file.c_str(), database.handle(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      result = sql_failure("cannot open the SQLite database");
    } else if (sqlite3_exec(database.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
               SQLITE_OK) {
      result = sql_failure("cannot begin a transaction");
    } else if (sqlite3_exec(database.db(),
                            create_table(table_name, columns, names, SqlDialect::kSqlite).c_str(),
                            nullptr, nullptr, nullptr) != SQLITE_OK) {
      // This fails when the table already exists, among other reasons.
      result = sql_failure("cannot make table " + quote_identifier(table_name) +
                           " (name another with --table)");
    } else {
      std::string insert = "INSERT INTO " + quote_identifier(table_name) + " VALUES (";
      // One placeholder per column; three columns give "?, ?, ?".
      for (size_t i = 0; i < columns.size(); ++i) insert += i ? ", ?" : "?";
      insert += ")";
      if (sqlite3_prepare_v2(database.db(), insert.c_str(), -1, database.insert(), nullptr) !=
          SQLITE_OK) {
        result = sql_failure("cannot prepare the insert");
      } else {
        ProgressBar bar("export " + shown_name(file));
        int failed = kExitOk;
        // Returning false stops the walk; failed then carries the exit status of the message
        // already printed.
        const int walked =
            for_each_selected(session, selection, [&](uint32_t number, const std::string& record) {
              bar.show(number, table.record_count());
              sqlite3_stmt* statement = database.statement();
              // Reset lets the statement run again; each column is bound anew for every record.
              sqlite3_reset(statement);
              for (size_t i = 0; i < columns.size(); ++i) {
                tarvex_values::Value value;
                std::string error;
                if (!selection.values.value(number, places[i], record, &value, &error)) {
                  failed = fail(file, error + "; the database was not changed");
                  return false;
                }
                if (bind(statement, static_cast<int>(i + 1), value) != SQLITE_OK) {
                  failed = sql_failure("record " + std::to_string(number) + " cannot be stored");
                  return false;
                }
              }
              if (sqlite3_step(statement) != SQLITE_DONE) {
                failed = sql_failure("record " + std::to_string(number) + " cannot be stored");
                return false;
              }
              ++copied;
              return true;
            });
        // COMMIT only when the walk and every record succeeded; otherwise result stays kExitFailed
        // and the rollback below runs.
        if (walked == kExitOk && failed == kExitOk) {
          if (sqlite3_exec(database.db(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            result = kExitOk;
          } else {
            result = sql_failure("cannot commit");
          }
        }
      }
    }
    if (result != kExitOk && database.db() != nullptr) {
      // Undoes the table and any rows made so far; when no transaction was begun, this only
      // returns an error that is ignored.
      sqlite3_exec(database.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (result != kExitOk) {
    // Database has been destroyed by now, so the file is closed before it is removed.
    if (made_file) std::filesystem::remove(out_file);
    return result;
  }
  std::printf("%s: %s copied into table %s of %s\n", shown_name(file).c_str(),
              counted(copied, "record").c_str(), quote_identifier(table_name).c_str(),
              shown_name(out_file).c_str());
  return kExitOk;
}

}  // namespace tarvex_cli
