// The comparison's workloads on LMDB, laid out as its users keep a table with
// a secondary index: the rows in one database keyed by record number
// (MDB_INTEGERKEY, the 56-byte record image as the value), the index in a
// second database from each key to its record numbers (MDB_DUPSORT with
// MDB_DUPFIXED and MDB_INTEGERDUP: a key that repeats keeps its record
// numbers as sorted duplicates). One environment per run with the default
// flags, so every commit syncs; one transaction per workload. New rows have
// rising record numbers and go in with MDB_APPEND; the index is built as the
// other systems build theirs, by sorting the keys and appending them
// (MDB_APPENDDUP).
#include <lmdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compare_workloads.h"

namespace compare {

namespace {

using RecordNumber = unsigned int;  // MDB_INTEGERKEY / MDB_INTEGERDUP: a native unsigned int

// Address space for the map: far more than the tables take even when W7
// copies every page it touches. The file grows only as pages are used.
size_t MapSize(uint32_t rows) { return (size_t(rows) << 12) + (size_t(64) << 20); }

MDB_val Value(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }

// A transaction, aborted unless committed.
class Transaction {
 public:
  Transaction() = default;
  ~Transaction() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int Begin(MDB_env* env, unsigned flags) { return mdb_txn_begin(env, nullptr, flags, &txn_); }
  int Commit() {
    const int code = mdb_txn_commit(txn_);
    txn_ = nullptr;  // freed even when the commit failed
    return code;
  }
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

// A cursor, closed when it goes out of scope; a write transaction's cursor
// must go before the transaction commits.
class Cursor {
 public:
  Cursor() = default;
  ~Cursor() {
    if (cursor_ != nullptr) mdb_cursor_close(cursor_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  int Open(const Transaction& txn, MDB_dbi dbi) {
    return mdb_cursor_open(txn.get(), dbi, &cursor_);
  }
  MDB_cursor* get() const { return cursor_; }

 private:
  MDB_cursor* cursor_ = nullptr;
};

// The two databases of one table.
struct Table {
  MDB_dbi rows = 0;
  MDB_dbi keys = 0;
};

class LmdbRun {
 public:
  LmdbRun(const DataSets& data, const std::string& directory, Figures& figures,
          std::string& failure)
      : data_(data), directory_(directory), figures_(figures), failure_(failure) {}

  ~LmdbRun() {
    if (env_ != nullptr) mdb_env_close(env_);
  }

  bool Run() {
    if (!Succeeded(mdb_env_create(&env_), "mdb_env_create") ||
        !Succeeded(mdb_env_set_maxdbs(env_, 6), "mdb_env_set_maxdbs") ||
        !Succeeded(mdb_env_set_mapsize(env_, MapSize(rows())), "mdb_env_set_mapsize") ||
        !Succeeded(mdb_env_open(env_, directory_.c_str(), 0, 0644), "mdb_env_open")) {
      return false;
    }
    return Append() && BuildIndex() && WalkKeys() && WalkRows() && Lookups() && UpdateKeys() &&
           InsertIndexed(kInsertRandom, "rnd", data_.random, data_.random_keys_sorted) &&
           InsertIndexed(kInsertAnchor, "anc", data_.anchor, data_.anchor_keys_sorted);
  }

 private:
  uint32_t rows() const { return data_.rows; }

  bool Succeeded(int code, const char* what, int64_t row = -1) {
    if (code == MDB_SUCCESS) return true;
    char text[200];
    if (row >= 0) {
      std::snprintf(text, sizeof text, "lmdb: %s failed at row %lld: %s", what,
                    static_cast<long long>(row), mdb_strerror(code));
    } else {
      std::snprintf(text, sizeof text, "lmdb: %s failed: %s", what, mdb_strerror(code));
    }
    failure_ = text;
    return false;
  }

  bool Check(bool holds, const std::string& what) {
    if (!holds) failure_ = "lmdb: check failed: " + what;
    return holds;
  }

  // Creates the databases `name`.rows and `name`.keys, committed.
  bool CreateTable(const char* name, Table& table) {
    const std::string rows_name = std::string(name) + ".rows";
    const std::string keys_name = std::string(name) + ".keys";
    Transaction txn;
    return Succeeded(txn.Begin(env_, 0), "mdb_txn_begin") &&
           Succeeded(
               mdb_dbi_open(txn.get(), rows_name.c_str(), MDB_CREATE | MDB_INTEGERKEY, &table.rows),
               "mdb_dbi_open rows") &&
           Succeeded(
               mdb_dbi_open(txn.get(), keys_name.c_str(),
                            MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &table.keys),
               "mdb_dbi_open keys") &&
           Succeeded(txn.Commit(), "mdb_txn_commit");
  }

  // The record number an index entry or a row's key holds.
  bool ReadRecordNumber(const MDB_val& value, RecordNumber& number) {
    if (!Check(value.mv_size == sizeof number,
               "a record number of " + std::to_string(value.mv_size) + " bytes")) {
      return false;
    }
    std::memcpy(&number, value.mv_data, sizeof number);
    return true;
  }

  // Row `number` of `table` into `record` (kRecordLength bytes).
  bool ReadRow(const Transaction& txn, const Table& table, RecordNumber number, char* record) {
    MDB_val key = Value(&number, sizeof number);
    MDB_val row;
    if (!Succeeded(mdb_get(txn.get(), table.rows, &key, &row), "mdb_get row", number)) return false;
    if (!Check(row.mv_size == kRecordLength, "row " + std::to_string(number) + " has " +
                                                 std::to_string(row.mv_size) + " bytes")) {
      return false;
    }
    std::memcpy(record, row.mv_data, kRecordLength);
    return true;
  }

  bool CheckRowCount(const Table& table) {
    Transaction txn;
    MDB_stat stat{};
    if (!Succeeded(txn.Begin(env_, MDB_RDONLY), "mdb_txn_begin") ||
        !Succeeded(mdb_stat(txn.get(), table.rows, &stat), "mdb_stat")) {
      return false;
    }
    return Check(stat.ms_entries == rows(), "rows hold " + std::to_string(stat.ms_entries));
  }

  // A read transaction and a cursor over `dbi` in it.
  bool OpenReadCursor(Transaction& txn, Cursor& cursor, MDB_dbi dbi) {
    return Succeeded(txn.Begin(env_, MDB_RDONLY), "mdb_txn_begin") &&
           Succeeded(cursor.Open(txn, dbi), "mdb_cursor_open");
  }

  // Every index entry in order, up to rows() + 1 of them, into `keys`;
  // `count` receives how many there were.
  bool WalkKeysInto(const Table& table, std::vector<char>& keys, uint32_t& count) {
    count = 0;
    Transaction txn;
    Cursor cursor;
    if (!OpenReadCursor(txn, cursor, table.keys)) {
      return false;
    }
    MDB_val key, value;
    int code = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
    while (code == MDB_SUCCESS && count <= rows()) {
      if (!Check(key.mv_size == kKeyLength, "a key of " + std::to_string(key.mv_size) + " bytes")) {
        return false;
      }
      std::memcpy(keys.data() + size_t(count) * kKeyLength, key.mv_data, kKeyLength);
      ++count;
      code = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT);
    }
    return Succeeded(code == MDB_NOTFOUND || code == MDB_SUCCESS ? MDB_SUCCESS : code,
                     "mdb_cursor_get");
  }

  bool CheckKeys(uint32_t count, const std::vector<char>& keys, const std::vector<char>& expected) {
    if (!Check(count == rows(), "key walk found " + std::to_string(count) + " keys")) return false;
    const int64_t mismatch = FirstKeyMismatch(keys.data(), kKeyLength, expected, count);
    return Check(mismatch < 0, "key order at key " + std::to_string(mismatch));
  }

  // The index holds the expected keys in order, and each entry's row has
  // that entry's key.
  bool CheckIndex(const Table& table, const std::vector<char>& expected) {
    std::vector<char> keys(size_t(rows() + 1) * kKeyLength);
    uint32_t count = 0;
    if (!WalkKeysInto(table, keys, count) || !CheckKeys(count, keys, expected)) return false;
    Transaction txn;
    Cursor cursor;
    if (!OpenReadCursor(txn, cursor, table.keys)) {
      return false;
    }
    MDB_val key, value;
    int code = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
    for (; code == MDB_SUCCESS; code = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT)) {
      RecordNumber number = 0;
      char record[kRecordLength];
      char row_key[kKeyLength];
      if (!ReadRecordNumber(value, number) || !ReadRow(txn, table, number, record)) return false;
      KeyOfRecord(record, row_key);
      if (!Check(std::memcmp(row_key, key.mv_data, kKeyLength) == 0,
                 "index entry of row " + std::to_string(number) + " has another key")) {
        return false;
      }
    }
    return Succeeded(code == MDB_NOTFOUND ? MDB_SUCCESS : code, "mdb_cursor_get");
  }

  // W1: every row put with MDB_APPEND under its record number.
  bool Append() {
    if (!CreateTable("emp", emp_)) return false;
    Stopwatch clock;
    Transaction txn;
    if (!Succeeded(txn.Begin(env_, 0), "mdb_txn_begin")) return false;
    for (uint32_t i = 0; i < rows(); ++i) {
      RecordNumber number = i + 1;
      MDB_val key = Value(&number, sizeof number);
      MDB_val row = Value(data_.ordered.record(i), kRecordLength);
      if (!Succeeded(mdb_put(txn.get(), emp_.rows, &key, &row, MDB_APPEND), "mdb_put", number)) {
        return false;
      }
    }
    if (!Succeeded(txn.Commit(), "mdb_txn_commit")) return false;
    figures_.seconds[kAppend] = clock.Seconds();
    figures_.resident[kAppend] = ResidentNow(start_);
    return CheckRowCount(emp_);
  }

  // W2: the rows read in record order, their keys sorted with their record
  // numbers, then appended to the index; LMDB has no work-buffer setting, so
  // its one time stands beside both of the engine's.
  bool BuildIndex() {
    struct Entry {
      char key[kKeyLength];
      RecordNumber number;
    };
    Stopwatch clock;
    Transaction txn;
    if (!Succeeded(txn.Begin(env_, 0), "mdb_txn_begin")) return false;
    std::vector<Entry> entries;
    entries.reserve(rows());
    {
      Cursor cursor;
      if (!Succeeded(cursor.Open(txn, emp_.rows), "mdb_cursor_open")) return false;
      MDB_val key, row;
      int code = mdb_cursor_get(cursor.get(), &key, &row, MDB_FIRST);
      for (; code == MDB_SUCCESS; code = mdb_cursor_get(cursor.get(), &key, &row, MDB_NEXT)) {
        Entry entry;
        if (!ReadRecordNumber(key, entry.number)) return false;
        if (!Check(row.mv_size == kRecordLength, "a row of " + std::to_string(row.mv_size))) {
          return false;
        }
        KeyOfRecord(static_cast<const char*>(row.mv_data), entry.key);
        entries.push_back(entry);
      }
      if (!Succeeded(code == MDB_NOTFOUND ? MDB_SUCCESS : code, "mdb_cursor_get")) return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      const int order = std::memcmp(a.key, b.key, kKeyLength);
      return order != 0 ? order < 0 : a.number < b.number;
    });
    {
      Cursor cursor;
      if (!Succeeded(cursor.Open(txn, emp_.keys), "mdb_cursor_open")) return false;
      for (const Entry& entry : entries) {
        MDB_val key = Value(entry.key, kKeyLength);
        MDB_val number = Value(&entry.number, sizeof entry.number);
        if (!Succeeded(mdb_cursor_put(cursor.get(), &key, &number, MDB_APPENDDUP), "mdb_cursor_put",
                       entry.number)) {
          return false;
        }
      }
    }
    if (!Succeeded(txn.Commit(), "mdb_txn_commit")) return false;
    figures_.seconds[kBuildIndex] = figures_.seconds[kBuildIndex300] = clock.Seconds();
    figures_.resident[kBuildIndex] = figures_.resident[kBuildIndex300] = ResidentNow(start_);
    return CheckIndex(emp_, data_.ordered_keys_sorted);
  }

  // W3: the index walked with a cursor in a read transaction.
  bool WalkKeys() {
    std::vector<char> keys(size_t(rows() + 1) * kKeyLength);
    uint32_t count = 0;
    Stopwatch clock;
    if (!WalkKeysInto(emp_, keys, count)) return false;
    figures_.seconds[kWalkKeys] = clock.Seconds();
    figures_.resident[kWalkKeys] = ResidentNow(start_);
    return CheckKeys(count, keys, data_.ordered_keys_sorted);
  }

  // W4: the index walked with a cursor, each entry's row fetched by its
  // record number into its slot.
  bool WalkRows() {
    std::vector<char> records(size_t(rows() + 1) * kRecordLength);
    uint32_t count = 0;
    Stopwatch clock;
    {
      Transaction txn;
      Cursor cursor;
      if (!OpenReadCursor(txn, cursor, emp_.keys)) {
        return false;
      }
      MDB_val key, value;
      int code = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
      while (code == MDB_SUCCESS && count <= rows()) {
        RecordNumber number = 0;
        if (!ReadRecordNumber(value, number) ||
            !ReadRow(txn, emp_, number, records.data() + size_t(count) * kRecordLength)) {
          return false;
        }
        ++count;
        code = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT);
      }
      if (!Succeeded(code == MDB_NOTFOUND || code == MDB_SUCCESS ? MDB_SUCCESS : code,
                     "mdb_cursor_get")) {
        return false;
      }
    }
    figures_.seconds[kWalkRows] = clock.Seconds();
    figures_.resident[kWalkRows] = ResidentNow(start_);
    if (!Check(count == rows(), "row walk found " + std::to_string(count) + " rows")) {
      return false;
    }
    // Key order is row order for the bulk-load rows.
    const bool same =
        std::memcmp(records.data(), data_.ordered.bytes.data(), data_.ordered.bytes.size()) == 0;
    return Check(same, "rows in key order differ from the rows stored");
  }

  // W5: each probe's key looked up in the index, then its row by number.
  bool Lookups() {
    const size_t probe_count = data_.probes.size();
    std::vector<char> keys(probe_count * kKeyLength);
    for (size_t p = 0; p < probe_count; ++p) {
      KeyOfRecord(data_.ordered.record(data_.probes[p]), keys.data() + p * kKeyLength);
    }
    std::vector<char> records(probe_count * kRecordLength);
    std::vector<RecordNumber> found(probe_count);
    Stopwatch clock;
    {
      Transaction txn;
      if (!Succeeded(txn.Begin(env_, MDB_RDONLY), "mdb_txn_begin")) return false;
      for (size_t p = 0; p < probe_count; ++p) {
        MDB_val key = Value(keys.data() + p * kKeyLength, kKeyLength);
        MDB_val value;
        if (!Succeeded(mdb_get(txn.get(), emp_.keys, &key, &value), "mdb_get key",
                       int64_t(data_.probes[p]) + 1) ||
            !ReadRecordNumber(value, found[p]) ||
            !ReadRow(txn, emp_, found[p], records.data() + p * kRecordLength)) {
          return false;
        }
      }
    }
    figures_.seconds[kLookups] = clock.Seconds();
    figures_.resident[kLookups] = ResidentNow(start_);
    for (size_t p = 0; p < probe_count; ++p) {
      const uint32_t row = data_.probes[p];
      if (!Check(found[p] == row + 1 && std::memcmp(records.data() + p * kRecordLength,
                                                    data_.ordered.record(row), kRecordLength) == 0,
                 "lookup " + std::to_string(p) + " of row " + std::to_string(row + 1))) {
        return false;
      }
    }
    return true;
  }

  // W7: for every row, its old key read from the stored row, that index
  // entry deleted, the new row stored and its key's entry added.
  bool UpdateKeys() {
    Stopwatch clock;
    Transaction txn;
    if (!Succeeded(txn.Begin(env_, 0), "mdb_txn_begin")) return false;
    for (uint32_t i = 0; i < rows(); ++i) {
      RecordNumber number = i + 1;
      char old_record[kRecordLength];
      char old_key[kKeyLength];
      char new_key[kKeyLength];
      if (!ReadRow(txn, emp_, number, old_record)) return false;
      KeyOfRecord(old_record, old_key);
      KeyOfRecord(data_.updated.record(i), new_key);
      MDB_val row_key = Value(&number, sizeof number);
      MDB_val row = Value(data_.updated.record(i), kRecordLength);
      MDB_val entry = Value(&number, sizeof number);
      MDB_val old_index_key = Value(old_key, kKeyLength);
      MDB_val new_index_key = Value(new_key, kKeyLength);
      if (!Succeeded(mdb_del(txn.get(), emp_.keys, &old_index_key, &entry), "mdb_del", number) ||
          !Succeeded(mdb_put(txn.get(), emp_.rows, &row_key, &row, 0), "mdb_put row", number) ||
          !Succeeded(mdb_put(txn.get(), emp_.keys, &new_index_key, &entry, 0), "mdb_put key",
                     number)) {
        return false;
      }
    }
    if (!Succeeded(txn.Commit(), "mdb_txn_commit")) return false;
    figures_.seconds[kUpdateKeys] = clock.Seconds();
    figures_.resident[kUpdateKeys] = ResidentNow(start_);
    return CheckRowCount(emp_) && CheckIndex(emp_, data_.updated_keys_sorted);
  }

  // W6: every row of `source` appended to a new table, its key put in the
  // table's index, all in one transaction.
  bool InsertIndexed(Workload workload, const char* name, const Rows& source,
                     const std::vector<char>& expected) {
    Table table;
    if (!CreateTable(name, table)) return false;
    Stopwatch clock;
    Transaction txn;
    if (!Succeeded(txn.Begin(env_, 0), "mdb_txn_begin")) return false;
    for (uint32_t i = 0; i < rows(); ++i) {
      RecordNumber number = i + 1;
      char key[kKeyLength];
      KeyOfRecord(source.record(i), key);
      MDB_val row_key = Value(&number, sizeof number);
      MDB_val row = Value(source.record(i), kRecordLength);
      MDB_val index_key = Value(key, kKeyLength);
      MDB_val entry = Value(&number, sizeof number);
      if (!Succeeded(mdb_put(txn.get(), table.rows, &row_key, &row, MDB_APPEND), "mdb_put row",
                     number) ||
          !Succeeded(mdb_put(txn.get(), table.keys, &index_key, &entry, 0), "mdb_put key",
                     number)) {
        return false;
      }
    }
    if (!Succeeded(txn.Commit(), "mdb_txn_commit")) return false;
    figures_.seconds[workload] = clock.Seconds();
    figures_.resident[workload] = ResidentNow(start_);
    return CheckRowCount(table) && CheckIndex(table, expected);
  }

  const DataSets& data_;
  const std::string directory_;
  Figures& figures_;
  const Resident start_ = ResidentNow();
  std::string& failure_;
  MDB_env* env_ = nullptr;
  Table emp_;
};

}  // namespace

bool RunLmdbWorkloads(const DataSets& data, const std::string& directory, Figures& figures,
                      std::string& failure) {
  LmdbRun run(data, directory, figures, failure);
  return run.Run();
}

}  // namespace compare
