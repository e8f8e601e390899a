// The comparison's workloads on SQLite: a file database in the run's
// directory with its default journal mode and synchronous setting, every
// statement prepared before the clock starts, one transaction per workload.
// The tables hold the record's five fields as text, exactly the bytes of the
// record (padding included), and the key in a stored column k with an index
// on it; rowid is the record number.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "compare_workloads.h"

namespace compare {

namespace {

// Column order matches the table's first five columns and the record's kFields order, so
// CopyRecord can read them by position after any leading columns.
constexpr const char* kColumns = "ssn, lname, fname, hired, dept";

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  // Finalizing a null pointer is a no-op in SQLite, so a Statement whose prepare failed or never
  // ran can still be destroyed.
  ~Statement() { sqlite3_finalize(statement_); }
  // Copying is deleted so each prepared handle is finalized exactly once.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Lets sqlite3_prepare_v2 write the new handle straight into the member.
  sqlite3_stmt** address() { return &statement_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Holds one connection and runs the workloads in a fixed order; each workload writes its time and
// resident figure into figures_, and any failure leaves its text in failure_ and stops the chain.
class SqliteRun {
 public:
  // Keeps references to data, figures and failure, so all three must outlive the run.
  SqliteRun(const DataSets& data, const std::string& directory, uint32_t cache_mib,
            Figures& figures, std::string& failure)
      : data_(data),
        directory_(directory),
        cache_mib_(cache_mib),
        figures_(figures),
        failure_(failure) {}

  // Every Statement is a local in some method, so all are finalized before this close; closing a
  // null handle is a no-op.
  ~SqliteRun() { sqlite3_close(db_); }

  bool Run() {
    // The database is created when absent; the CREATE TABLE statements have no IF NOT EXISTS, so
    // the directory must not already hold these tables.
    const std::string path = directory_ + "/compare.sqlite";
    if (!Succeeded(sqlite3_open(path.c_str(), &db_), "open")) return false;
    // Zero leaves SQLite's default cache size in place.
    if (cache_mib_ != 0) {
      // A negative cache_size is read as KiB, so 64 MiB becomes -65536.
      const int64_t kib = int64_t(cache_mib_) * 1024;
      int64_t cache = 0;
      if (!Exec("PRAGMA cache_size = -" + std::to_string(kib)) ||
          !QueryCount("PRAGMA cache_size", cache)) {
        return false;
      }
      if (!Check(cache == -kib, "cache_size is " + std::to_string(cache))) return false;
    }
    // Order matters: the index needs the filled table, the walks and lookups need the original
    // rows, UpdateKeys rewrites them afterwards, and the two insert workloads use tables of their
    // own; && stops at the first failure.
    return Append() && BuildIndex() && WalkKeys() && WalkRows() && Lookups() && UpdateKeys() &&
           InsertIndexed(kInsertRandom, "rnd", data_.random, data_.random_keys_sorted) &&
           InsertIndexed(kInsertAnchor, "anc", data_.anchor, data_.anchor_keys_sorted);
  }

 private:
  uint32_t rows() const { return data_.rows; }

  bool Succeeded(int code, const char* what) {
    // SQLITE_DONE counts as success because stepping an INSERT or UPDATE ends with it.
    if (code == SQLITE_OK || code == SQLITE_DONE) return true;
    // Without a connection handle there is no errmsg to read, so the code's generic text is used
    // instead.
    failure_ = std::string("sqlite: ") + what +
               " failed: " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    return false;
  }

  bool Check(bool holds, const std::string& what) {
    if (!holds) failure_ = "sqlite: check failed: " + what;
    return holds;
  }

  bool Exec(const std::string& sql) {
    return Succeeded(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
  }

  bool Prepare(const std::string& sql, Statement& statement) {
    // Length -1 makes SQLite read the SQL up to its terminating NUL.
    return Succeeded(sqlite3_prepare_v2(db_, sql.c_str(), -1, statement.address(), nullptr),
                     sql.c_str());
  }

  // The single number a query answers.
  bool QueryCount(const std::string& sql, int64_t& count) {
    Statement statement;
    if (!Prepare(sql, statement)) return false;
    // A query that yields no row is reported as an SQLITE_ERROR failure labelled with its SQL.
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return Succeeded(SQLITE_ERROR, sql.c_str());
    count = sqlite3_column_int64(statement.get(), 0);
    return true;
  }

  bool CheckRowCount(const char* table) {
    int64_t count = 0;
    if (!QueryCount(std::string("SELECT count(*) FROM ") + table, count)) return false;
    // Compares the 64-bit count with the 32-bit row count, e.g. "emp holds 999999" when one row is
    // missing.
    return Check(count == rows(), std::string(table) + " holds " + std::to_string(count));
  }

  // Binds the record's fields to parameters 1-5 and its key to parameter 6.
  static void BindRecord(sqlite3_stmt* statement, const char* record, char* key) {
    // SQLITE_STATIC means SQLite does not copy the text, so record and key must stay unchanged
    // until the statement has been stepped; each caller steps before binding the next row.
    for (int f = 0; f < kFieldCount; ++f) {
      sqlite3_bind_text(statement, f + 1, record + kFields[f].offset, int(kFields[f].length),
                        SQLITE_STATIC);
    }
    // The key is derived from the record into the caller's kKeyLength buffer, which is reused for
    // every row.
    KeyOfRecord(record, key);
    sqlite3_bind_text(statement, 6, key, int(kKeyLength), SQLITE_STATIC);
  }

  // Copies the five fields of the current result row, from column `first`
  // on, into a record image; false when a field does not have its width.
  static bool CopyRecord(sqlite3_stmt* statement, int first, char* record) {
    // The first byte is not one of the columns; setting it keeps the whole image defined for the
    // memcmp comparisons that follow.
    record[0] = ' ';
    bool whole = true;
    for (int f = 0; f < kFieldCount; ++f) {
      const void* text = sqlite3_column_text(statement, first + f);
      // A field whose stored text is not exactly its width, such as one with padding trimmed,
      // makes the result false.
      whole &= text != nullptr &&
               uint32_t(sqlite3_column_bytes(statement, first + f)) == kFields[f].length;
      if (text != nullptr) std::memcpy(record + kFields[f].offset, text, kFields[f].length);
    }
    return whole;
  }

  // Inserts every row of `source` into `table` in one transaction.
  bool InsertRows(const char* table, const Rows& source) {
    Statement insert;
    if (!Prepare(std::string("INSERT INTO ") + table + " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 insert)) {
      return false;
    }
    // One explicit transaction gives a single commit for all rows instead of one per INSERT under
    // autocommit.
    if (!Exec("BEGIN")) return false;
    char key[kKeyLength];
    for (uint32_t i = 0; i < source.count(); ++i) {
      BindRecord(insert.get(), source.record(i), key);
      if (!Succeeded(sqlite3_step(insert.get()), "INSERT")) return false;
      // Reset lets the same statement step again; the next BindRecord overwrites all six
      // parameters.
      sqlite3_reset(insert.get());
    }
    return Exec("COMMIT");
  }

  // SELECT k ... ORDER BY k into `keys` (room for rows() + 1 keys).
  bool SelectKeys(const char* table, std::vector<char>& keys, uint32_t& count, bool& whole) {
    Statement select;
    if (!Prepare(std::string("SELECT k FROM ") + table + " ORDER BY k", select)) return false;
    count = 0;
    whole = true;
    if (!Exec("BEGIN")) return false;
    int code;
    // Stopping after rows() + 1 keys lets an extra row show up as count == rows() + 1 without
    // writing past the buffer.
    while ((code = sqlite3_step(select.get())) == SQLITE_ROW && count <= rows()) {
      const void* key = sqlite3_column_text(select.get(), 0);
      const bool eight = key != nullptr && sqlite3_column_bytes(select.get(), 0) == int(kKeyLength);
      if (eight) std::memcpy(keys.data() + size_t(count) * kKeyLength, key, kKeyLength);
      whole &= eight;
      ++count;
    }
    // When the cap ended the loop, code is still SQLITE_ROW and is treated as success; the count
    // check in CheckKeys reports it.
    return Succeeded(code == SQLITE_ROW ? SQLITE_OK : code, "SELECT k") && Exec("COMMIT");
  }

  bool CheckKeys(uint32_t count, bool whole, const std::vector<char>& keys,
                 const std::vector<char>& expected) {
    if (!Check(whole, "a key is not 8 bytes")) return false;
    if (!Check(count == rows(), "key walk found " + std::to_string(count) + " keys")) return false;
    // A negative result means every key matched; otherwise it is the index of the first differing
    // key.
    const int64_t mismatch = FirstKeyMismatch(keys.data(), kKeyLength, expected, count);
    return Check(mismatch < 0, "key order at key " + std::to_string(mismatch));
  }

  bool CheckIndexKeys(const char* table, const std::vector<char>& expected) {
    // One key of extra room for SelectKeys' overrun cap.
    std::vector<char> keys(size_t(rows() + 1) * kKeyLength);
    uint32_t count = 0;
    bool whole = true;
    return SelectKeys(table, keys, count, whole) && CheckKeys(count, whole, keys, expected);
  }

  // The query plan of `sql` mentions `words` (the index is used as meant).
  bool CheckPlan(const std::string& sql, const char* words) {
    Statement plan;
    if (!Prepare("EXPLAIN QUERY PLAN " + sql, plan)) return false;
    std::string text;
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
      // Column 3 of EXPLAIN QUERY PLAN output is the detail text; all plan rows are joined with ";
      // " separators.
      text += reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 3));
      text += "; ";
    }
    return Check(text.find(words) != std::string::npos, "plan of " + sql + ": " + text);
  }

  // W1: INSERT of every row into a table without an index.
  bool Append() {
    if (!Exec(
            "CREATE TABLE emp (ssn TEXT, lname TEXT, fname TEXT, hired TEXT, dept TEXT, k TEXT)")) {
      return false;
    }
    // The clock covers the prepare, the transaction and the commit, but not the CREATE TABLE.
    Stopwatch clock;
    if (!InsertRows("emp", data_.ordered)) return false;
    figures_.seconds[kAppend] = clock.Seconds();
    // Resident memory is measured relative to the snapshot start_ took when the run was
    // constructed.
    figures_.resident[kAppend] = ResidentNow(start_);
    return CheckRowCount("emp");
  }

  // W2: CREATE INDEX; SQLite has no work-buffer setting, so its one time
  // stands beside both of the engine's.
  bool BuildIndex() {
    Stopwatch clock;
    if (!Exec("CREATE INDEX emp_k ON emp (k)")) return false;
    // The single index build fills both index-build slots with the same time and memory figure.
    figures_.seconds[kBuildIndex] = figures_.seconds[kBuildIndex300] = clock.Seconds();
    figures_.resident[kBuildIndex] = figures_.resident[kBuildIndex300] = ResidentNow(start_);
    int64_t count = 0;
    // INDEXED BY forces the count through emp_k, so it shows how many keys the index holds rather
    // than the table.
    if (!QueryCount("SELECT count(k) FROM emp INDEXED BY emp_k", count)) return false;
    return Check(count == rows(), "index holds " + std::to_string(count) + " keys");
  }

  // W3: the keys in key order from the index alone.
  bool WalkKeys() {
    // The plan is checked before timing, so the timed walk is known to read only the covering
    // index.
    if (!CheckPlan("SELECT k FROM emp ORDER BY k", "COVERING INDEX emp_k")) return false;
    std::vector<char> keys(size_t(rows() + 1) * kKeyLength);
    uint32_t count = 0;
    bool whole = true;
    Stopwatch clock;
    if (!SelectKeys("emp", keys, count, whole)) return false;
    figures_.seconds[kWalkKeys] = clock.Seconds();
    figures_.resident[kWalkKeys] = ResidentNow(start_);
    return CheckKeys(count, whole, keys, data_.ordered_keys_sorted);
  }

  // W4: every row in key order, each into a record image.
  bool WalkRows() {
    const std::string sql = std::string("SELECT ") + kColumns + " FROM emp ORDER BY k";
    if (!CheckPlan(sql, "INDEX emp_k")) return false;
    Statement select;
    if (!Prepare(sql, select)) return false;
    // One record of extra room, matching the overrun cap in the loop below.
    std::vector<char> records(size_t(rows() + 1) * kRecordLength);
    uint32_t count = 0;
    bool whole = true;
    Stopwatch clock;
    if (!Exec("BEGIN")) return false;
    int code;
    while ((code = sqlite3_step(select.get())) == SQLITE_ROW && count <= rows()) {
      whole &= CopyRecord(select.get(), 0, records.data() + size_t(count) * kRecordLength);
      ++count;
    }
    if (!Succeeded(code == SQLITE_ROW ? SQLITE_OK : code, "SELECT rows") || !Exec("COMMIT")) {
      return false;
    }
    figures_.seconds[kWalkRows] = clock.Seconds();
    figures_.resident[kWalkRows] = ResidentNow(start_);
    if (!Check(whole && count == rows(), "row walk found " + std::to_string(count) + " rows")) {
      return false;
    }
    // The whole ordered set is compared, so the rows read back in key order must equal it byte for
    // byte in its own sequence.
    const bool same =
        std::memcmp(records.data(), data_.ordered.bytes.data(), data_.ordered.bytes.size()) == 0;
    return Check(same, "rows in key order differ from the rows stored");
  }

  // W5: one SELECT ... WHERE k = ? per probe.
  bool Lookups() {
    // rowid comes back as column 0, which is why CopyRecord starts the fields at column 1.
    const std::string sql = std::string("SELECT rowid, ") + kColumns + " FROM emp WHERE k = ?1";
    if (!CheckPlan(sql, "INDEX emp_k (k=?)")) return false;
    Statement select;
    if (!Prepare(sql, select)) return false;
    const size_t probe_count = data_.probes.size();
    std::vector<char> keys(probe_count * kKeyLength);
    for (size_t p = 0; p < probe_count; ++p) {
      // The probe keys are built before the clock starts, so only the lookups themselves are
      // timed.
      KeyOfRecord(data_.ordered.record(data_.probes[p]), keys.data() + p * kKeyLength);
    }
    std::vector<char> records(probe_count * kRecordLength);
    std::vector<int64_t> found(probe_count);
    bool whole = true;
    Stopwatch clock;
    if (!Exec("BEGIN")) return false;
    for (size_t p = 0; p < probe_count; ++p) {
      sqlite3_bind_text(select.get(), 1, keys.data() + p * kKeyLength, int(kKeyLength),
                        SQLITE_STATIC);
      const int code = sqlite3_step(select.get());
      // A probe that finds no row ends the workload, with the step code in the message.
      if (code != SQLITE_ROW) {
        return Check(
            false, "lookup " + std::to_string(p) + " found nothing (" + std::to_string(code) + ")");
      }
      found[p] = sqlite3_column_int64(select.get(), 0);
      whole &= CopyRecord(select.get(), 1, records.data() + p * kRecordLength);
      // The bound key lives in the keys vector, which outlives the step, so SQLITE_STATIC holds
      // here.
      sqlite3_reset(select.get());
    }
    if (!Exec("COMMIT")) return false;
    figures_.seconds[kLookups] = clock.Seconds();
    figures_.resident[kLookups] = ResidentNow(start_);
    if (!Check(whole, "a looked-up field does not have its width")) return false;
    for (size_t p = 0; p < probe_count; ++p) {
      const uint32_t row = data_.probes[p];
      // Rows were inserted into an empty table from record 0, so record r has rowid r + 1; probing
      // record 41 must return rowid 42.
      if (!Check(found[p] == int64_t(row) + 1 &&
                     std::memcmp(records.data() + p * kRecordLength, data_.ordered.record(row),
                                 kRecordLength) == 0,
                 "lookup " + std::to_string(p) + " of row " + std::to_string(row + 1))) {
        return false;
      }
    }
    return true;
  }

  // W7: every row rewritten with its new fields and key, one UPDATE per row.
  bool UpdateKeys() {
    Statement update;
    if (!Prepare("UPDATE emp SET ssn = ?1, lname = ?2, fname = ?3, hired = ?4, dept = ?5, "
                 "k = ?6 WHERE rowid = ?7",
                 update)) {
      return false;
    }
    char key[kKeyLength];
    Stopwatch clock;
    if (!Exec("BEGIN")) return false;
    for (uint32_t i = 0; i < rows(); ++i) {
      BindRecord(update.get(), data_.updated.record(i), key);
      // Record i is rewritten in place at rowid i + 1, keeping the same numbering as the inserts.
      sqlite3_bind_int64(update.get(), 7, int64_t(i) + 1);
      if (!Succeeded(sqlite3_step(update.get()), "UPDATE")) return false;
      // sqlite3_changes confirms the WHERE rowid clause matched exactly one row.
      if (!Check(sqlite3_changes(db_) == 1, "UPDATE of row " + std::to_string(i + 1))) {
        return false;
      }
      sqlite3_reset(update.get());
    }
    if (!Exec("COMMIT")) return false;
    figures_.seconds[kUpdateKeys] = clock.Seconds();
    figures_.resident[kUpdateKeys] = ResidentNow(start_);
    // Afterwards the index must hold exactly the updated keys in sorted order.
    return CheckRowCount("emp") && CheckIndexKeys("emp", data_.updated_keys_sorted);
  }

  // W6: INSERT of every row of `source` into a new table whose index exists.
  bool InsertIndexed(Workload workload, const char* table, const Rows& source,
                     const std::vector<char>& expected) {
    const std::string name(table);
    if (!Exec("CREATE TABLE " + name +
              " (ssn TEXT, lname TEXT, fname TEXT, hired TEXT, dept TEXT, k TEXT)") ||
        !Exec("CREATE INDEX " + name + "_k ON " + name + " (k)")) {
      return false;
    }
    Stopwatch clock;
    if (!InsertRows(table, source)) return false;
    figures_.seconds[workload] = clock.Seconds();
    figures_.resident[workload] = ResidentNow(start_);
    return CheckRowCount(table) && CheckIndexKeys(table, expected);
  }

  const DataSets& data_;
  const std::string directory_;
  const uint32_t cache_mib_;
  Figures& figures_;
  // Initialized during construction, before the database is opened, so every resident figure is
  // measured against this baseline.
  const Resident start_ = ResidentNow();
  std::string& failure_;
  sqlite3* db_ = nullptr;
};

}  // namespace

// A single run with one connection; it returns false with the reason in failure.
bool RunSqliteWorkloads(const DataSets& data, const std::string& directory, uint32_t cache_mib,
                        Figures& figures, std::string& failure) {
  SqliteRun run(data, directory, cache_mib, figures, failure);
  return run.Run();
}

}  // namespace compare
