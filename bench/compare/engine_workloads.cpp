// The comparison's workloads on the engine, every call through the CallGate.
// The tables are the bulk-load table (emp.dbf, key index emp.ix3) and the
// tables of W6 (rnd.dbf, rnd.ix3 for the random keys, anc.dbf, anc.ix3 for
// the anchor rows; their indexes allow duplicates), with 512-byte
// nodes as the demonstration makes them. A workload that changes files ends
// with the header writes, which commit, as SQLite's COMMIT does.
#include <cstdio>
#include <cstring>
#include <vector>

#include "compare_workloads.h"
#include "tarvex/tarvex.h"

namespace compare {

namespace {

constexpr uint32_t kNodeSize = 512;
uint32_t g_open_mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
constexpr intptr_t kReindexBuffer300K = 300 * 1024;
constexpr uint32_t kDuplicateKeyLength = kKeyLength + 2;  // the enumerator follows the key

class EngineRun {
 public:
  EngineRun(const DataSets& data, const std::string& directory, Figures& figures,
            std::string& failure)
      : data_(data), directory_(directory), figures_(figures), failure_(failure) {}

  ~EngineRun() {
    PackHead exit_pack{EXIT_XB, 0};
    CallGate(&exit_pack);
  }

  bool Run() {
    InitPack init{};
    init.func = INIT_XB;
    init.handles_wanted = 64;
    if (!Succeeded(CallGate(&init), "INIT_XB")) return false;
    if (!SetSysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(directory_.c_str()))) {
      return false;
    }
    return Append() && BuildIndex() && WalkKeys() && WalkRows() && Lookups() && UpdateKeys() &&
           InsertIndexed(kInsertRandom, "rnd", data_.random, data_.random_keys_sorted) &&
           InsertIndexed(kInsertAnchor, "anc", data_.anchor, data_.anchor_keys_sorted);
  }

 private:
  uint32_t rows() const { return data_.rows; }

  bool Succeeded(int32_t status, const char* what, int64_t row = -1) {
    if (status == 0) return true;
    char text[160];
    if (row >= 0) {
      std::snprintf(text, sizeof text, "engine: %s failed at row %lld, status %d", what,
                    static_cast<long long>(row), status);
    } else {
      std::snprintf(text, sizeof text, "engine: %s failed, status %d", what, status);
    }
    failure_ = text;
    return false;
  }

  // INSERT_XB and UPDATE_XB answer the failing pack's position; its status
  // field holds the status.
  static int32_t ListStatus(AccessPack& pack) {
    const int32_t result = CallGate(&pack);
    return result == 0 || pack.status == 0 ? result : pack.status;
  }

  bool Check(bool holds, const std::string& what) {
    if (!holds) failure_ = "engine: check failed: " + what;
    return holds;
  }

  bool SetSysvar(uint32_t item, intptr_t value) {
    SysvarPack pack{};
    pack.func = SET_SYSVARS_XB;
    pack.item = item;
    pack.value = value;
    return Succeeded(CallGate(&pack), "SET_SYSVARS_XB");
  }

  bool CreateTable(const char* name, int32_t& handle) {
    const std::string path = directory_ + "/" + name;
    FieldDescriptor fields[kFieldCount] = {};
    for (int f = 0; f < kFieldCount; ++f) {
      std::snprintf(fields[f].name, sizeof fields[f].name, "%s", kFields[f].name);
      fields[f].type = kFields[f].type;
      fields[f].length = uint8_t(kFields[f].length);
    }
    CreateDataPack create{};
    create.func = CREATE_DATA_XB;
    create.file_name = path.c_str();
    create.field_count = kFieldCount;
    create.fields = fields;
    create.version = 3;
    if (!Succeeded(CallGate(&create), "CREATE_DATA_XB")) return false;
    OpenDataPack open{};
    open.func = OPEN_DATA_XB;
    open.file_name = path.c_str();
    open.mode = g_open_mode;
    if (!Succeeded(CallGate(&open), "OPEN_DATA_XB")) return false;
    handle = open.handle;
    return true;
  }

  bool CreateIndex(const char* name, int32_t table, uint32_t key_flags, int32_t& handle) {
    const std::string path = directory_ + "/" + name;
    CreateIndexPack create{};
    create.func = CREATE_INDEX_XB;
    create.name = path.c_str();
    create.expression = kKeyExpression;
    create.data_handle = table;
    create.key_flags = key_flags;
    create.node_size = kNodeSize;
    if (!Succeeded(CallGate(&create), "CREATE_INDEX_XB")) return false;
    OpenIndexPack open{};
    open.func = OPEN_INDEX_XB;
    open.name = path.c_str();
    open.mode = g_open_mode;
    open.data_handle = table;
    if (!Succeeded(CallGate(&open), "OPEN_INDEX_XB")) return false;
    handle = open.handle;
    return true;
  }

  bool Flush(int32_t func, int32_t handle) {
    HandlePack pack{func, 0, handle};
    return Succeeded(CallGate(&pack), func == FLUSH_DATA_HEADER_XB ? "FLUSH_DATA_HEADER_XB"
                                                                   : "FLUSH_INDEX_HEADER_XB");
  }

  bool CheckRecordCount(int32_t table) {
    StatDataPack stat{};
    stat.func = STAT_DATA_XB;
    stat.handle = table;
    if (!Succeeded(CallGate(&stat), "STAT_DATA_XB")) return false;
    return Check(stat.record_count == rows(), "record count " + std::to_string(stat.record_count));
  }

  // FIRST_KEY_XB, then NEXT_KEY_XB until the end or until `keys` (room for
  // rows() + 1 keys) is full; `count` receives the keys delivered. Returns the
  // status that ended the walk: 8503 when the index held at most rows() keys.
  int32_t WalkKeysInto(int32_t index, uint32_t key_length, std::vector<char>& keys,
                       uint32_t& count) {
    count = 0;
    AccessPack pack{FIRST_KEY_XB, 0, index, 0, nullptr, keys.data(), nullptr};
    int32_t status = CallGate(&pack);
    while (status == 0 && count < rows()) {
      ++count;
      pack.func = NEXT_KEY_XB;
      pack.key_buffer = keys.data() + size_t(count) * key_length;
      status = CallGate(&pack);
    }
    return status;
  }

  bool CheckKeys(int32_t status, const std::vector<char>& keys, uint32_t key_length, uint32_t count,
                 const std::vector<char>& expected) {
    if (!Check(status == TX_END_OF_INDEX, "key walk ended with " + std::to_string(status))) {
      return false;
    }
    if (!Check(count == rows(), "key walk found " + std::to_string(count) + " keys")) return false;
    const int64_t mismatch = FirstKeyMismatch(keys.data(), key_length, expected, count);
    return Check(mismatch < 0, "key order at key " + std::to_string(mismatch));
  }

  // The index holds one key per row, in the expected order, and its
  // structure is sound.
  bool CheckIndex(int32_t index, uint32_t key_length, const std::vector<char>& expected) {
    std::vector<char> keys(size_t(rows() + 1) * key_length);
    uint32_t count = 0;
    const int32_t status = WalkKeysInto(index, key_length, keys, count);
    if (!CheckKeys(status, keys, key_length, count, expected)) return false;
    char report[256] = {};
    return Succeeded(TarvexCheckIndex(index, report, sizeof report), report);
  }

  // W1: ADD_RECORD_XB of every row.
  bool Append() {
    if (!CreateTable("emp.dbf", table_)) return false;
    Stopwatch clock;
    AccessPack pack{ADD_RECORD_XB, 0, table_, 0, nullptr, nullptr, nullptr};
    for (uint32_t i = 0; i < rows(); ++i) {
      pack.record_buffer = const_cast<char*>(data_.ordered.record(i));
      if (!Succeeded(CallGate(&pack), "ADD_RECORD_XB", i + 1)) return false;
    }
    if (!Flush(FLUSH_DATA_HEADER_XB, table_)) return false;
    figures_.seconds[kAppend] = clock.Seconds();
    figures_.resident[kAppend] = ResidentNow(start_);
    return CheckRecordCount(table_);
  }

  // W2: REINDEX_XB at the default work buffer, then at 300 KB.
  bool BuildIndex() {
    if (!CreateIndex("emp.ix3", table_, 1, index_)) return false;
    for (Workload workload : {kBuildIndex, kBuildIndex300}) {
      if (!SetSysvar(TX_SYSVAR_REINDEX_BUFFER, workload == kBuildIndex ? 0 : kReindexBuffer300K)) {
        return false;
      }
      Stopwatch clock;
      AccessPack pack{REINDEX_XB, 0, index_, 0, nullptr, nullptr, nullptr};
      if (!Succeeded(CallGate(&pack), "REINDEX_XB")) return false;
      figures_.seconds[workload] = clock.Seconds();
      figures_.resident[workload] = ResidentNow(start_);
      if (!CheckIndex(index_, kKeyLength, data_.ordered_keys_sorted)) return false;
    }
    return SetSysvar(TX_SYSVAR_REINDEX_BUFFER, 0);
  }

  // W3: FIRST_KEY_XB, then NEXT_KEY_XB to the end, each key to its own slot.
  bool WalkKeys() {
    std::vector<char> keys(size_t(rows() + 1) * kKeyLength);
    uint32_t count = 0;
    Stopwatch clock;
    const int32_t status = WalkKeysInto(index_, kKeyLength, keys, count);
    figures_.seconds[kWalkKeys] = clock.Seconds();
    figures_.resident[kWalkKeys] = ResidentNow(start_);
    return CheckKeys(status, keys, kKeyLength, count, data_.ordered_keys_sorted);
  }

  // W4: GET_FIRST_XB, then GET_NEXT_XB to the end, each record to its slot,
  // under a shared LOCK_XB of the index and its table, as SQLite reads inside
  // a read transaction: the engine serves a walk from its record read-ahead
  // only while the handle holds a whole-file lock (without one every record
  // is read from the file, so that another writer's changes always show).
  bool WalkRows() {
    std::vector<char> records(size_t(rows() + 1) * kRecordLength);
    char key[kKeyLength];
    uint32_t count = 0;
    Stopwatch clock;
    LockPack lock{LOCK_XB, 0, index_, TX_LOCK_PACK_SHARED, TX_LOCK_PACK_SHARED, 0, 0, nullptr};
    int32_t status = CallGate(&lock);
    AccessPack pack{GET_FIRST_XB, 0, index_, 0, records.data(), key, nullptr};
    if (status == 0) status = CallGate(&pack);
    while (status == 0 && count < rows()) {
      ++count;
      pack.func = GET_NEXT_XB;
      pack.record_buffer = records.data() + size_t(count) * kRecordLength;
      status = CallGate(&pack);
    }
    lock.func = UNLOCK_XB;
    const int32_t unlocked = CallGate(&lock);
    figures_.seconds[kWalkRows] = clock.Seconds();
    figures_.resident[kWalkRows] = ResidentNow(start_);
    if (!Check(unlocked == 0, "UNLOCK_XB gave " + std::to_string(unlocked))) return false;
    if (!Check(status == TX_END_OF_INDEX, "row walk ended with " + std::to_string(status))) {
      return false;
    }
    if (!Check(count == rows(), "row walk found " + std::to_string(count) + " rows")) {
      return false;
    }
    // Key order is row order for the bulk-load rows.
    const bool same =
        std::memcmp(records.data(), data_.ordered.bytes.data(), data_.ordered.bytes.size()) == 0;
    return Check(same, "rows in key order differ from the rows stored");
  }

  // W5: GET_EQUAL_XB of every probe's key.
  bool Lookups() {
    const size_t probe_count = data_.probes.size();
    std::vector<char> keys(probe_count * kKeyLength);
    for (size_t p = 0; p < probe_count; ++p) {
      KeyOfRecord(data_.ordered.record(data_.probes[p]), keys.data() + p * kKeyLength);
    }
    std::vector<char> records(probe_count * kRecordLength);
    std::vector<int32_t> found(probe_count);
    Stopwatch clock;
    AccessPack pack{GET_EQUAL_XB, 0, index_, 0, nullptr, nullptr, nullptr};
    for (size_t p = 0; p < probe_count; ++p) {
      pack.key_buffer = keys.data() + p * kKeyLength;
      pack.record_buffer = records.data() + p * kRecordLength;
      if (!Succeeded(CallGate(&pack), "GET_EQUAL_XB", int64_t(data_.probes[p]) + 1)) return false;
      found[p] = pack.record;
    }
    figures_.seconds[kLookups] = clock.Seconds();
    figures_.resident[kLookups] = ResidentNow(start_);
    for (size_t p = 0; p < probe_count; ++p) {
      const uint32_t row = data_.probes[p];
      if (!Check(found[p] == int32_t(row + 1) &&
                     std::memcmp(records.data() + p * kRecordLength, data_.ordered.record(row),
                                 kRecordLength) == 0,
                 "lookup " + std::to_string(p) + " of row " + std::to_string(row + 1))) {
        return false;
      }
    }
    return true;
  }

  // W7: UPDATE_XB of every row with its new key, one row per call, under an
  // exclusive LOCK_XB of the index and its table, as SQLite and LMDB update
  // inside one write transaction: UPDATE_XB then reads each old record from
  // the record read-ahead (without a whole-file lock every record is read
  // from the file, so that another writer's changes always show).
  bool UpdateKeys() {
    uint8_t key[64];
    Stopwatch clock;
    LockPack lock{LOCK_XB, 0, index_, 0, 0, 0, 0, nullptr};
    if (!Succeeded(CallGate(&lock), "LOCK_XB")) return false;
    AccessPack pack{UPDATE_XB, 0, index_, 0, nullptr, key, nullptr};
    for (uint32_t i = 0; i < rows(); ++i) {
      pack.record = int32_t(i + 1);
      pack.record_buffer = const_cast<char*>(data_.updated.record(i));
      if (!Succeeded(ListStatus(pack), "UPDATE_XB", i + 1)) return false;
    }
    lock.func = UNLOCK_XB;
    if (!Succeeded(CallGate(&lock), "UNLOCK_XB")) return false;
    if (!Flush(FLUSH_DATA_HEADER_XB, table_) || !Flush(FLUSH_INDEX_HEADER_XB, index_)) {
      return false;
    }
    figures_.seconds[kUpdateKeys] = clock.Seconds();
    figures_.resident[kUpdateKeys] = ResidentNow(start_);
    return CheckRecordCount(table_) && CheckIndex(index_, kKeyLength, data_.updated_keys_sorted);
  }

  // W6: INSERT_XB of every row of `source`, one row per call, into a new
  // table whose index (duplicates allowed) exists.
  bool InsertIndexed(Workload workload, const char* name, const Rows& source,
                     const std::vector<char>& expected) {
    int32_t table = 0, index = 0;
    if (!CreateTable((std::string(name) + ".dbf").c_str(), table) ||
        !CreateIndex((std::string(name) + ".ix3").c_str(), table, 1 | TX_KEY_DUPLICATES, index)) {
      return false;
    }
    uint8_t key[64];
    Stopwatch clock;
    AccessPack pack{INSERT_XB, 0, index, 0, nullptr, key, nullptr};
    for (uint32_t i = 0; i < rows(); ++i) {
      pack.record = 0;  // add the record
      pack.record_buffer = const_cast<char*>(source.record(i));
      if (!Succeeded(ListStatus(pack), "INSERT_XB", i + 1)) return false;
    }
    if (!Flush(FLUSH_DATA_HEADER_XB, table) || !Flush(FLUSH_INDEX_HEADER_XB, index)) return false;
    figures_.seconds[workload] = clock.Seconds();
    figures_.resident[workload] = ResidentNow(start_);
    return CheckRecordCount(table) && CheckIndex(index, kDuplicateKeyLength, expected);
  }

  const DataSets& data_;
  const std::string directory_;
  Figures& figures_;
  const Resident start_ = ResidentNow();
  std::string& failure_;
  int32_t table_ = 0;
  int32_t index_ = 0;
};

}  // namespace

void UseMappedWrites() { g_open_mode |= TX_MODE_MAPPED_WRITES; }

bool RunEngineWorkloads(const DataSets& data, const std::string& directory, Figures& figures,
                        std::string& failure) {
  EngineRun run(data, directory, figures, failure);
  return run.Run();
}

}  // namespace compare
