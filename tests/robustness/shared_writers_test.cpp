// Shared writers test: three writer processes work on one people table (a
// memo file, a unique index over ID, one with duplicates over the name) at
// the same time, each with a seeded random mix of INSERT_XB, UPDATE_XB, memo
// adds and moves (ADD_MEMO_XB, UPDATE_MEMO_XB), record deletes and now and
// then REINDEX_XB, every change under LOCK_XB. Each writer owns its own rows
// (ids (w+1)*1000000 + 1 ...) and writes into a shared-memory ledger what
// the call it is about to make does and what every call that returned 0 did.
// The parent kills one writer at a random moment with SIGKILL and starts a
// replacement that opens the files fresh, as an application would, round
// after round. At checkpoints (and at the end) it asks every writer to stop
// (each closes its files and leaves), then checks:
//   - every row whose INSERT_XB returned is there exactly once, active unless
//     its delete returned (deleted rows stay in the file, flagged); every
//     record, active or deleted, is a row some call wrote; no row twice;
//   - each row holds the generation of its last UPDATE_XB that returned, or
//     of the one in flight when its writer was killed; its memo the text last
//     stored, or the one in flight; every memo reads back whole;
//   - each index is exact (checker and keys against the records), or was
//     reported as not closed cleanly (8524) after a writer died, and then
//     REINDEX_XB under the exclusive lock makes it exact;
//   - no call returned a status other than those the writers expect below.
//
// Locks. Whole-file mode: every change takes LOCK_XB exclusive over both
// indexes and the data file. Record-range mode: an UPDATE_XB locks both
// indexes exclusive and only its record's range of the data file; a delete
// locks the indexes shared and its record's range; an insert changes the
// record count in the header and a memo change the memo file's header, so
// both lock the whole data file exclusive (the memo header comes with it).
//
// Statuses a writer expects. A lock refused because another process holds
// it (11, or 13) is tried again a moment later. INSERT_XB or UPDATE_XB may
// answer 8524: another writer died with the index half written. The writer
// then releases its locks, takes LOCK_XB exclusive over the whole files,
// rebuilds both indexes with REINDEX_XB, releases, and makes its change
// again; that is the repair every application sharing files needs. Any other
// status fails the test with the call that returned it.
//
// Variants: both lock modes with kills, both without kills (a writer is then
// asked to stop and replaced, so new processes keep opening the table while
// others write), record ranges with kills and a commit vector that does
// nothing, and both lock modes with kills and the writers' files opened
// with TX_MODE_MAPPED_WRITES. The seed is printed; TARVEX_SEED replays a run. TARVEX_SHARED_ROUNDS
// sets the kills (or restarts) of every variant, 80 (30) by default; a longer run:
//   TARVEX_SHARED_ROUNDS=300 build/tests/robustness_tests --gtest_filter='*SharedWriters*'
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "robustness/people_table.h"
#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

constexpr int kWriters = 3;
constexpr uint32_t kRowsPerWriter = 3000;  // rows a writer ever inserts, at most
constexpr uint32_t kFirstRows = 40;        // per writer, before the writers start
constexpr uint32_t kIdBase = 1000000;
constexpr int kCheckpointEvery = 10;  // rounds
constexpr int kMaxKillDelayMicroseconds = 30000;
constexpr auto kLockPatience = std::chrono::seconds(20);

enum class LockMode { kWholeFile, kRecordRanges };

enum class Op : uint32_t { kNone, kInsert, kUpdate, kNote, kDelete, kReindex };

// The call a writer was making when it met a status it did not expect.
enum class Call : uint32_t {
  kNone,
  kStart,
  kLock,
  kUnlock,
  kInsert,
  kUpdate,
  kNote,
  kDelete,
  kReindex,
  kRead,
  kClose
};
const char* const kCallNames[] = {"-",          "start/open",    "LOCK_XB",      "UNLOCK_XB",
                                  "INSERT_XB",  "UPDATE_XB",     "memo change",  "DELETE_RECORD_XB",
                                  "REINDEX_XB", "GET_RECORD_XB", "close/EXIT_XB"};

uint32_t row_id(int writer, uint32_t row) { return uint32_t(writer + 1) * kIdBase + row + 1; }

// What the ledger knows of one row. A `maybe_` field is the value of a call
// that was in flight when its writer was killed: the file may hold it or
// the acknowledged one, until a later call on the row returns.
struct RowLedger {
  std::atomic<uint32_t> generation;
  std::atomic<uint32_t> maybe_generation;
  std::atomic<uint32_t> note;  // version of the memo text; 0: none
  std::atomic<uint32_t> maybe_note;
  std::atomic<uint32_t> deleted;
  std::atomic<uint32_t> maybe_deleted;
};

// One writer's part of the shared memory.
struct WriterLedger {
  std::atomic<uint32_t> ready;
  std::atomic<uint32_t> stop;  // set by the parent: close the files and leave
  std::atomic<int32_t> failure;
  std::atomic<uint32_t> failed_call;
  std::atomic<uint32_t> failed_row;
  std::atomic<uint32_t> calls;
  std::atomic<uint32_t> repairs;
  std::atomic<uint32_t> next_row;  // rows below it were inserted by a call that returned
  // Row next_row was being inserted when the writer was killed: the file
  // may hold it.
  std::atomic<uint32_t> maybe_inserted;
  // The call in flight: what it does to which row.
  std::atomic<uint32_t> op;
  std::atomic<uint32_t> op_row;
  std::atomic<uint32_t> op_value;
  RowLedger rows[kRowsPerWriter];
};

struct Ledger {
  WriterLedger writers[kWriters];
};

uint32_t record_id(const std::string& record) {
  return uint32_t(std::strtoul(record.substr(1, 8).c_str(), nullptr, 10));
}

uint32_t count_records(const PeopleHandles& files) {
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = files.data;
  return call(stat) == 0 ? stat.record_count : 0;
}

bool is_lock_conflict(int32_t status) { return status == EAGAIN || status == EACCES; }

// LOCK_XB / UNLOCK_XB over both indexes of the table and its data file,
// whole or the range of one record; unlock() releases what lock() took.
class TableLock {
 public:
  TableLock(const PeopleHandles& files, bool index_shared, bool data_shared, uint32_t record) {
    for (int i = 0; i < 2; ++i) {
      packs_[i].handle = i == 0 ? files.id : files.name;
      packs_[i].index_mode = index_shared ? TX_LOCK_PACK_SHARED : 0;
      packs_[i].data_mode = data_shared ? TX_LOCK_PACK_SHARED : 0;
      packs_[i].first_record = record;
      packs_[i].record_count = record != 0 ? 1 : 0;
    }
    packs_[0].next = &packs_[1];
  }
  // Waits while another process holds a conflicting lock.
  int32_t lock(std::mt19937& random) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
      const int32_t status = run(LOCK_XB);
      if (!is_lock_conflict(status) || std::chrono::steady_clock::now() > deadline) return status;
      std::this_thread::sleep_for(std::chrono::microseconds(20 + random() % 200));
    }
  }
  int32_t unlock() { return run(UNLOCK_XB); }

 private:
  int32_t run(int32_t func) {
    packs_[0].func = func;
    const int32_t result = CallGate(&packs_[0]);
    if (result == 0) return 0;
    const int32_t status = packs_[(result < 0 ? -result : result) - 1].status;
    return status != 0 ? status : result;
  }
  LockPack packs_[2] = {};
};

struct WriterSetting {
  LockMode mode;
  bool no_op_commit;
  uint32_t open_mode = 0;  // added to every open: TX_MODE_MAPPED_WRITES
};

// One writer process: works until the parent kills it or asks it to stop.
class Writer {
 public:
  Writer(const std::string& dir, WriterSetting setting, int index, uint32_t seed, Ledger* ledger)
      : dir_(dir), setting_(setting), index_(index), random_(seed), me_(&ledger->writers[index]) {}

  [[noreturn]] void run() {
    InitPack init{};
    init.func = INIT_XB;
    init.handles_wanted = 64;
    int32_t status = CallGate(&init);
    if (status == 0 && setting_.no_op_commit) status = fuzz::install_no_op_commit();
    // An index another writer left half written opens with 8524 and stays
    // open: the first key operation meets it and repairs.
    uint32_t unclean = 0;
    if (status == 0) status = open_people(dir_, &files_, &unclean, setting_.open_mode);
    if (status != 0) fail(Call::kStart, status, 0);
    find_my_rows();
    me_->ready = 1;
    while (me_->stop == 0) {
      work_once();
      me_->op = uint32_t(Op::kNone);
      ++me_->calls;
    }
    if ((status = close_people(files_)) != 0 || (status = exit_engine()) != 0) {
      fail(Call::kClose, status, 0);
    }
    _exit(0);
  }

 private:
  [[noreturn]] void fail(Call call, int32_t status, uint32_t row) {
    me_->failed_call = uint32_t(call);
    me_->failed_row = row;
    me_->failure = status;
    _exit(3);
  }

  // The record numbers of this writer's active rows, read under a shared
  // lock. A row whose INSERT_XB was in flight when the writer before was
  // killed is taken on when the file holds it.
  void find_my_rows() {
    TableLock shared(files_, true, true, 0);
    if (int32_t status = shared.lock(random_)) fail(Call::kLock, status, 0);
    std::string record;
    for (uint32_t n = 1, count = count_records(files_); n <= count; ++n) {
      if (int32_t status = read_person(files_, n, &record)) fail(Call::kRead, status, n);
      const uint32_t id = record_id(record);
      if (record[0] == '*' || id / kIdBase != uint32_t(index_ + 1)) continue;
      const uint32_t row = id % kIdBase - 1;
      if (row == me_->next_row && row < kRowsPerWriter) {
        me_->rows[row].generation = 0;
        me_->rows[row].note = 0;
        me_->next_row = row + 1;
      }
      if (row < me_->next_row && me_->rows[row].deleted == 0) numbers_[row] = n;
    }
    me_->maybe_inserted = 0;
    if (int32_t status = shared.unlock()) fail(Call::kUnlock, status, 0);
  }

  void note_op(Op op, uint32_t row, uint32_t value) {
    me_->op_row = row;
    me_->op_value = value;
    me_->op = uint32_t(op);
  }

  void work_once() {
    const uint32_t pick = random_() % 100;
    uint32_t row = 0;
    uint32_t number = 0;
    if (!numbers_.empty()) {
      auto it = numbers_.begin();
      std::advance(it, random_() % numbers_.size());
      row = it->first;
      number = it->second;
    }
    if (pick < 35 && me_->next_row < kRowsPerWriter) {
      insert();
    } else if (pick < 96 && number == 0) {
      return;  // nothing to change yet
    } else if (pick < 62) {
      update(row, number);
    } else if (pick < 88) {
      change_note(row, number);
    } else if (pick < 96) {
      remove(row, number);
    } else {
      TableLock all(files_, false, false, 0);
      lock(all);
      note_op(Op::kReindex, 0, 0);
      if (int32_t status = reindex_people(files_)) fail(Call::kReindex, status, 0);
      unlock(all);
    }
  }

  void lock(TableLock& lock) {
    if (int32_t status = lock.lock(random_)) fail(Call::kLock, status, 0);
  }
  void unlock(TableLock& lock) {
    if (int32_t status = lock.unlock()) fail(Call::kUnlock, status, 0);
  }

  // The repair for an index another writer left half written (8524).
  void rebuild_indexes() {
    TableLock all(files_, false, false, 0);
    lock(all);
    note_op(Op::kReindex, 0, 0);
    if (int32_t status = reindex_people(files_)) fail(Call::kReindex, status, 0);
    unlock(all);
    ++me_->repairs;
  }

  void insert() {
    const uint32_t row = me_->next_row;
    for (;;) {
      TableLock all(files_, false, false, 0);
      lock(all);
      note_op(Op::kInsert, row, 0);
      const int32_t status = insert_person(files_, row_id(index_, row));
      if (status == 0) {
        me_->rows[row].generation = 0;
        me_->rows[row].note = 0;
        me_->next_row = row + 1;
        numbers_[row] = count_records(files_);  // the last record while the lock is held
        unlock(all);
        return;
      }
      if (status != TX_INDEX_NOT_CLOSED_CLEANLY) fail(Call::kInsert, status, row);
      unlock(all);
      rebuild_indexes();
    }
  }

  void update(uint32_t row, uint32_t number) {
    RowLedger& state = me_->rows[row];
    const uint32_t g = state.generation + 1;
    const bool ranges = setting_.mode == LockMode::kRecordRanges;
    for (;;) {
      TableLock locks(files_, false, false, ranges ? number : 0);
      lock(locks);
      note_op(Op::kUpdate, row, g);
      const int32_t status = update_person_keeping_note(files_, number, row_id(index_, row), g);
      if (status == 0) {
        state.generation = g;
        state.maybe_generation = 0;
        unlock(locks);
        return;
      }
      if (status != TX_INDEX_NOT_CLOSED_CLEANLY) fail(Call::kUpdate, status, row);
      unlock(locks);
      rebuild_indexes();
    }
  }

  void change_note(uint32_t row, uint32_t number) {
    RowLedger& state = me_->rows[row];
    const uint32_t v = state.note + 1;
    const bool ranges = setting_.mode == LockMode::kRecordRanges;
    TableLock locks(files_, ranges, false, 0);
    lock(locks);
    note_op(Op::kNote, row, v);
    if (int32_t status =
            set_person_note(files_, number, person_note_text(row_id(index_, row), v))) {
      fail(Call::kNote, status, row);
    }
    state.note = v;
    state.maybe_note = 0;
    unlock(locks);
  }

  void remove(uint32_t row, uint32_t number) {
    const bool ranges = setting_.mode == LockMode::kRecordRanges;
    TableLock locks(files_, ranges, false, ranges ? number : 0);
    lock(locks);
    note_op(Op::kDelete, row, 0);
    auto del = make_pack<AccessPack>(DELETE_RECORD_XB);
    del.handle = files_.data;
    del.record = int32_t(number);
    if (int32_t status = call(del)) fail(Call::kDelete, status, row);
    me_->rows[row].deleted = 1;
    numbers_.erase(row);
    unlock(locks);
  }

  std::string dir_;
  WriterSetting setting_;
  int index_;
  std::mt19937 random_;
  WriterLedger* me_;
  PeopleHandles files_;
  std::map<uint32_t, uint32_t> numbers_;  // record number of each active row
};

struct Setting {
  const char* name;
  const char* test_name;
  WriterSetting writers;
  bool kills;
  int rounds;  // kills, or restarts without them
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

class SharedWritersTest : public TempDirTest, public ::testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    void* shared =
        mmap(nullptr, sizeof(Ledger), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    ledger_ = new (shared) Ledger{};
  }
  void TearDown() override {
    for (pid_t& pid : pids_) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    (void)exit_engine();  // a failed check may leave the engine started
    munmap(ledger_, sizeof(Ledger));
  }

  void start_writer(int w, uint32_t seed) {
    WriterLedger& writer = ledger_->writers[w];
    writer.ready = 0;
    writer.stop = 0;
    writer.op = uint32_t(Op::kNone);
    const pid_t pid = fork();
    if (pid == 0) Writer(dir(), GetParam().writers, w, seed, ledger_).run();
    ASSERT_GT(pid, 0);
    pids_[w] = pid;
  }

  // A writer's failure, as a message; "" when it has none.
  std::string failure_of(int w) const {
    const WriterLedger& writer = ledger_->writers[w];
    if (writer.failure == 0) return "";
    return "writer " + std::to_string(w) + ": " + kCallNames[writer.failed_call] + " returned " +
           std::to_string(writer.failure) + " (row " + std::to_string(writer.failed_row) + ")";
  }

  void expect_no_failures() {
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ("", failure_of(w));
  }

  // Waits until writer `w` has opened the table; false when it failed first.
  bool wait_ready(int w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const WriterLedger& writer = ledger_->writers[w];
    while (writer.ready == 0 && writer.failure == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return writer.ready != 0 && writer.failure == 0;
  }

  // Kills writer `w`; its call in flight becomes the rows' maybe values.
  void kill_writer(int w) {
    kill(pids_[w], SIGKILL);
    int status = 0;
    waitpid(pids_[w], &status, 0);
    pids_[w] = 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "writer " << w << " ended before the kill. " << failure_of(w);
    WriterLedger& writer = ledger_->writers[w];
    RowLedger& row = writer.rows[writer.op_row];
    switch (Op(writer.op.load())) {
      case Op::kUpdate:
        row.maybe_generation = writer.op_value.load();
        break;
      case Op::kNote:
        row.maybe_note = writer.op_value.load();
        break;
      case Op::kDelete:
        row.maybe_deleted = 1;
        break;
      case Op::kInsert:
        writer.maybe_inserted = 1;
        break;
      default:
        break;
    }
    ++killed_in_[writer.op];
    writer.op = uint32_t(Op::kNone);
  }

  // Asks writer `w` to close its files and leave.
  void stop_writer(int w) {
    ledger_->writers[w].stop = 1;
    int status = 0;
    waitpid(pids_[w], &status, 0);
    pids_[w] = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << w << " did not stop cleanly. " << failure_of(w);
  }

  // Checks the table against the ledger with every writer stopped, and
  // settles the maybe values to what the file holds.
  void check_table(bool writer_died) {
    ASSERT_EQ(0, init_engine(64));
    if (GetParam().writers.no_op_commit) {
      ASSERT_EQ(0, fuzz::install_no_op_commit());
    }
    PeopleHandles files;
    uint32_t unclean = 0;
    ASSERT_EQ(0, open_people(dir(), &files, &unclean)) << "the table does not open";
    check_rows(files);
    if (unclean != 0) {
      EXPECT_TRUE(writer_died) << "an index is reported unclean, yet every writer closed it";
      TableLock all(files, false, false, 0);
      std::mt19937 unused;
      ASSERT_EQ(0, all.lock(unused));
      EXPECT_EQ(0, reindex_people(files));
      EXPECT_EQ(0, all.unlock());
      ++rebuilt_at_checkpoint_;
    } else {
      EXPECT_EQ("", people_consistency(files)) << "an index not reported is wrong";
    }
    EXPECT_EQ("", people_consistency(files));
    EXPECT_EQ(0, close_people(files));
    EXPECT_EQ(0, exit_engine());
  }

  void check_rows(const PeopleHandles& files) {
    std::map<uint32_t, int> active, deleted;
    std::map<uint32_t, uint32_t> generation, note;
    std::string record;
    for (uint32_t n = 1, count = count_records(files); n <= count; ++n) {
      ASSERT_EQ(0, read_person(files, n, &record)) << "record " << n;
      const uint32_t id = record_id(record);
      std::string body = record;
      body[0] = ' ';
      uint32_t g = 0;
      const bool whole =
          (record[0] == ' ' || record[0] == '*') && parse_people_record(body, id, &g);
      const int w = int(id / kIdBase) - 1;
      const uint32_t row = id % kIdBase - 1;
      ASSERT_TRUE(w >= 0 && w < kWriters && id % kIdBase != 0)
          << "record " << n << " holds a row of no writer: \"" << record << "\"";
      WriterLedger& writer = ledger_->writers[w];
      if (!whole) {
        // A copy into a file mapping that SIGKILL cut short leaves the record
        // it was writing part old, part new (the guide says so for
        // TX_MODE_MAPPED_WRITES): only there, and only the row whose update
        // was in flight at a kill, may be so. Its id is the same in both.
        const bool mapped = (GetParam().writers.open_mode & TX_MODE_MAPPED_WRITES) != 0;
        ASSERT_TRUE(mapped && row < writer.next_row && writer.rows[row].maybe_generation != 0)
            << "record " << n << " is damaged: \"" << record << "\"";
        g = writer.rows[row].maybe_generation;
        ++torn_in_flight_;
      }
      if (row == writer.next_row && writer.maybe_inserted != 0 && row < kRowsPerWriter) {
        writer.rows[row].generation = 0;  // the insert in flight at a kill: it counts
        writer.rows[row].note = 0;
        writer.next_row = row + 1;
      }
      ASSERT_LT(row, writer.next_row)
          << "record " << n << " holds a row no call added: \"" << record << "\"";
      if (record[0] == '*') {
        ++deleted[id];
        continue;
      }
      ++active[id];
      RowLedger& state = writer.rows[row];
      ASSERT_TRUE(g == state.generation ||
                  (state.maybe_generation != 0 && g == state.maybe_generation))
          << "row " << id << " holds generation " << g << ", its last update gave "
          << state.generation << " (in flight at a kill: " << state.maybe_generation << ")";
      generation[id] = g;
      std::string text;
      ASSERT_TRUE(person_note(files, n, &text)) << "the memo of row " << id << " is unreadable";
      uint32_t version = state.note;
      if (text != person_note_text(id, version)) {
        version = state.maybe_note;
        ASSERT_TRUE(version != 0 && text == person_note_text(id, version))
            << "row " << id << " has lost its memo (version " << state.note << "): it reads "
            << text.size() << " bytes \"" << text.substr(0, 24) << "\"";
      }
      note[id] = version;
    }
    for (int w = 0; w < kWriters; ++w) {
      WriterLedger& writer = ledger_->writers[w];
      writer.maybe_inserted = 0;
      for (uint32_t row = 0; row < writer.next_row; ++row) {
        RowLedger& state = writer.rows[row];
        const uint32_t id = row_id(w, row);
        ASSERT_EQ(1, active[id] + deleted[id]) << "row " << id << " lost or twice";
        if (state.deleted != 0) {
          ASSERT_EQ(1, deleted[id]) << "row " << id << " deleted, yet back";
        } else if (state.maybe_deleted == 0) {
          ASSERT_EQ(1, active[id]) << "row " << id << " deleted by no call that returned";
        }
        state.deleted = deleted[id];
        state.maybe_deleted = 0;
        if (active[id] == 1) {
          state.generation = generation[id];
          state.note = note[id];
        }
        state.maybe_generation = 0;
        state.maybe_note = 0;
      }
    }
  }

  Ledger* ledger_ = nullptr;
  pid_t pids_[kWriters] = {};
  std::map<uint32_t, int> killed_in_;
  int rebuilt_at_checkpoint_ = 0;
  int torn_in_flight_ = 0;  // records a mapped copy cut short (mapped writes only)
};

TEST_P(SharedWritersTest, AcknowledgedWorkSurvivesAndNoIndexIsUsedUnsound) {
  const char* replay = std::getenv("TARVEX_SEED");
  const uint32_t seed =
      replay != nullptr ? uint32_t(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  const char* rounds_text = std::getenv("TARVEX_SHARED_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::atoi(rounds_text) : GetParam().rounds;
  std::printf("shared writers (%s) seed %u (TARVEX_SEED=%u replays)\n", GetParam().name, seed,
              seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  ASSERT_EQ(0, init_engine(64));
  ASSERT_EQ(0, create_people(dir(), true));
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  for (int w = 0; w < kWriters; ++w) {
    for (uint32_t row = 0; row < kFirstRows; ++row) {
      ASSERT_EQ(0, insert_person(files, row_id(w, row)));
    }
    ledger_->writers[w].next_row = kFirstRows;
  }
  ASSERT_EQ(0, close_people(files));
  ASSERT_EQ(0, exit_engine());  // before any fork: a child must not share its descriptors

  for (int w = 0; w < kWriters; ++w) start_writer(w, random());
  bool died_since_check = false;
  int checkpoints = 0;
  for (int round = 1; round <= rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const int w = int(random() % kWriters);
    if (!wait_ready(w)) {
      ADD_FAILURE() << "writer " << w << " did not start. " << failure_of(w);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % kMaxKillDelayMicroseconds));
    if (GetParam().kills) {
      kill_writer(w);
      died_since_check = true;
    } else {
      stop_writer(w);
    }
    expect_no_failures();
    if (HasFailure()) break;
    if (round % kCheckpointEvery == 0 || round == rounds) {
      for (int other = 0; other < kWriters; ++other) {
        if (other != w) stop_writer(other);
      }
      expect_no_failures();
      if (HasFailure()) break;
      check_table(died_since_check);
      ++checkpoints;
      died_since_check = false;
      if (round == rounds || HasFailure()) break;
      for (int other = 0; other < kWriters; ++other) {
        if (other != w) start_writer(other, random());
      }
    }
    start_writer(w, random());
  }
  expect_no_failures();
  uint64_t calls = 0, repairs = 0, rows = 0;
  for (const WriterLedger& writer : ledger_->writers) {
    calls += writer.calls;
    repairs += writer.repairs;
    rows += writer.next_row;
  }
  std::printf(
      "shared writers (%s): %d rounds, %d checkpoints, %llu calls, %llu rebuilds after 8524 by "
      "writers, %d at checkpoints, %llu rows, %d records torn by a kill in a mapped copy\n",
      GetParam().name, rounds, checkpoints, static_cast<unsigned long long>(calls),
      static_cast<unsigned long long>(repairs), rebuilt_at_checkpoint_,
      static_cast<unsigned long long>(rows), torn_in_flight_);
  static const char* const kOpNames[] = {"between calls", "INSERT_XB", "UPDATE_XB",
                                         "memo",          "delete",    "REINDEX_XB"};
  for (const auto& [op, count] : killed_in_)
    std::printf("  %3d x killed in %s\n", count, kOpNames[op]);
}

const Setting kSettings[] = {
    {"whole-file locks, kills", "WholeFileKills", {LockMode::kWholeFile, false}, true, 80},
    {"record ranges, kills", "RecordRangeKills", {LockMode::kRecordRanges, false}, true, 80},
    {"whole-file locks, no kills", "WholeFileNoKills", {LockMode::kWholeFile, false}, false, 30},
    {"record ranges, no kills", "RecordRangeNoKills", {LockMode::kRecordRanges, false}, false, 30},
    {"record ranges, kills, commit does nothing",
     "RecordRangeKillsNoOpCommit",
     {LockMode::kRecordRanges, true},
     true,
     80},
    {"whole-file locks, kills, mapped writes",
     "WholeFileKillsMappedWrites",
     {LockMode::kWholeFile, false, TX_MODE_MAPPED_WRITES},
     true,
     80},
    {"record ranges, kills, mapped writes",
     "RecordRangeKillsMappedWrites",
     {LockMode::kRecordRanges, false, TX_MODE_MAPPED_WRITES},
     true,
     80},
};

INSTANTIATE_TEST_SUITE_P(Settings, SharedWritersTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.test_name); });

}  // namespace
}  // namespace tarvex::test
