/*
 * Runs one fixed sequence on a data file and two index files: delete leftovers, create and open
 * all three, lock them through a chained LockPack list, insert one employee row keyed in both
 * indexes through a chained AccessPack list, then unlock and close. Each step until the insert
 * runs only if the one before succeeded, while Unlock and Close run every time. Failures print
 * their own message, and the last status kept by ScenarioCalls is returned.
 */
#include "scenarios/lock_scenario.h"

#include <tarvex/tarvex.h>

#include <cstdlib>

#include "scenarios/employee_records.h"
#include "scenarios/employee_tables.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

constexpr const char* kDataFile = "./$tq_lock.dbf";
constexpr IndexDefinition kIndexes[] = {
    {"./$tq_lok1.ix3", "SSN", 1},  // sort id 1 (bytes), unique keys
    // sort id 2 (collate table), Windows character set
    {"./$tq_lok2.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 0x20002},
};
// kIndexCount has to match the entries of kIndexes and kIndexMessages, since every loop and
// PackIndex rely on it.
constexpr int kIndexCount = 2;

struct IndexMessages {
  const char* create_failure;
  const char* open_failure;
  const char* close_failure;
};
constexpr IndexMessages kIndexMessages[kIndexCount] = {
    {"Failed first index file create.  Err: %d\n", "Failed first index file open.  Err: %d\n",
     "Failed first index file close.  Err: %d\n"},
    {"Failed second index file create.  Err: %d\n", "Failed second index file open.  Err: %d\n",
     "Failed second index file close.  Err: %d\n"},
};

// The 0-based position of the pack a list result names (+k or -k, 1-based).
int PackIndex(int32_t result) {
  // Widening to int64_t before abs keeps INT32_MIN from overflowing; the clamp keeps the index
  // inside the list, so -1 gives 0, +2 gives 1 and +7 gives 1.
  return static_cast<int>(std::min<int64_t>(std::abs(static_cast<int64_t>(result)), kIndexCount)) -
         1;
}

// The handles and lock packs live in the object because later steps reuse what earlier ones set,
// and locked_ tells Unlock whether there is anything to release.
class LockScenarioRun {
 public:
  explicit LockScenarioRun(Console& console) : console_(console) {}

  int32_t Run() {
    console_.Print("(Self-running module)\n\n");
    (void)calls_.DeleteFile(kDataFile);  // files that are not there are fine
    for (const IndexDefinition& index : kIndexes) (void)calls_.DeleteFile(index.file_name);
    // Short-circuit order: Insert runs only when creation and locking both succeeded.
    if (CreateDataFile() && CreateIndexFiles() && Lock()) Insert();
    Unlock();
    Close();
    return calls_.last_status();
  }

 private:
  bool CreateDataFile() {
    console_.Print("Creating one data file ... ");
    // The layout is used only for its five field descriptors, which give the 56-byte kHired
    // record.
    EmployeeRecords layout(EmployeeRecords::Kind::kHired);
    if (const int32_t status = calls_.CreateData(kDataFile, layout.fields(),
                                                 EmployeeRecords::kFieldCount, kPlainDataVersion)) {
      return Failed("Failed data file create.  Err: %d\n", status);
    }
    console_.Print("opening ... ");
    if (const int32_t status = calls_.OpenData(kDataFile, data_handle_)) {
      return Failed("Failed data file open.  Err: %d\n", status);
    }
    console_.Print("Done.\n");
    return true;
  }

  bool CreateIndexFiles() {
    console_.Print("Creating two index files ... ");
    for (int n = 0; n < kIndexCount; ++n) {
      if (const int32_t status = calls_.CreateIndex(kIndexes[n], data_handle_)) {
        return Failed(kIndexMessages[n].create_failure, status);
      }
    }
    console_.Print("opening ... ");
    for (int n = 0; n < kIndexCount; ++n) {
      if (const int32_t status =
              calls_.OpenIndex(kIndexes[n].file_name, data_handle_, index_handles_[n])) {
        return Failed(kIndexMessages[n].open_failure, status);
      }
    }
    console_.Print("Done.\n\n");
    return true;
  }

  // Both packs lock their index and its data file exclusively, as whole
  // files; the data file is locked once and counted twice.
  void MakeLockList(int32_t code) {
    for (int n = 0; n < kIndexCount; ++n) {
      // Resetting the whole pack clears next and status left over from the lock list, so the
      // unlock list starts fresh.
      locks_[n] = LockPack{};
      locks_[n].func = code;
      locks_[n].handle = index_handles_[n];
    }
    // Chaining locks_[1] after locks_[0] lets one call carry both packs.
    locks_[0].next = &locks_[1];
  }

  bool Lock() {
    console_.Print("Locking the database (exclusive locks) ... ");
    MakeLockList(LOCK_XB);
    // A nonzero result names the failing pack, negative for the data part and positive for the
    // index part; the message shows that pack's own status rather than the result.
    if (const int32_t result = calls_.Call(&locks_[0])) {
      const int n = PackIndex(result);
      return Failed(result < 0 ? "Lock failed on data, LP[%d], err: %d\n"
                               : "Lock failed on index, LP[%d], err: %d\n",
                    n, locks_[n].status);
    }
    console_.Print("Done.\n\n");
    // Set only after a successful lock, so Unlock sends UNLOCK_XB only for locks that were taken.
    locked_ = true;
    return true;
  }

  // One row, added once and keyed in both indexes.
  void Insert() {
    console_.Print("INSERT_XB one item into database ... ");
    // The row is 56 bytes, the record length of the kHired layout the data file was created with.
    uint8_t row[employee_row::kLength] = {};
    FillEmployeeRow(row, {"000000001", "LockLastName", "LockFirstName", "19950618", "XYZ"});
    uint8_t keys[kIndexCount][kScenarioKeyBufferSize] = {};
    AccessPack inserts[kIndexCount] = {};
    for (int n = 0; n < kIndexCount; ++n) {
      inserts[n] = MakeAccessPack(INSERT_XB, index_handles_[n], row, keys[n]);
      // The first pack, with record 0, adds the row; the second, with kPreviousPackRecord, keys
      // that same row instead of adding another.
      inserts[n].record = n == 0 ? 0 : kPreviousPackRecord;
    }
    inserts[0].next = &inserts[1];
    if (const int32_t result = calls_.Call(&inserts[0])) {
      const int n = PackIndex(result);
      Failed(result < 0 ? "INSERT_XB failed, data AP[%d], err: %d\n"
                        : "INSERT_XB failed, index AP[%d], err: %d\n",
             n, inserts[n].status);
      return;
    }
    console_.Print("Done.\n");
  }

  void Unlock() {
    console_.Print("\n");
    console_.Print("Unlocking the database (exclusive locks) ... ");
    // The heading and "Done." are printed even when no lock was taken.
    if (locked_) {
      MakeLockList(UNLOCK_XB);
      if (const int32_t result = calls_.Call(&locks_[0])) {
        const int n = PackIndex(result);
        Failed(result < 0 ? "Unlock failed on data, LP[%d], err: %d\n"
                          : "Unlock failed on index, LP[%d], err: %d\n",
               n, locks_[n].status);
      }
    }
    console_.Print("Done.\n\n");
  }

  void Close() {
    console_.Print("Closing files ... ");
    // Both index files are closed before the data file they were opened on.
    for (int n = 0; n < kIndexCount; ++n) {
      if (const int32_t status = calls_.CloseIndexIfOpen(index_handles_[n])) {
        console_.Printf(kIndexMessages[n].close_failure, status);
      }
    }
    if (const int32_t status = calls_.CloseDataIfOpen(data_handle_)) {
      console_.Printf("Failed data file close.  Err: %d\n", status);
    }
    console_.Print("Done.\n");
  }

  // Returning false lets a step end with return Failed(...).
  bool Failed(const char* format, int status) {
    console_.Printf(format, status);
    return false;
  }
  bool Failed(const char* format, int pack, int status) {
    console_.Printf(format, pack, status);
    return false;
  }

  Console& console_;
  ScenarioCalls calls_;
  int32_t data_handle_ = 0;
  int32_t index_handles_[kIndexCount] = {};
  LockPack locks_[kIndexCount] = {};
  bool locked_ = false;
};

}  // namespace

int32_t RunLockScenario(Console& console) { return LockScenarioRun(console).Run(); }

}  // namespace tq9wdemo
