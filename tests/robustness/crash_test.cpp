// Crash test: a child process works on the people table (a memo file and
// two indexes, one unique) with a seeded random mix of INSERT_XB, UPDATE_XB,
// ADD_MEMO_XB and UPDATE_MEMO_XB (whose growing memos move), record deletes,
// PACK_RECORDS_XB and REINDEX_XB, and the parent kills it with SIGKILL at a
// random moment, round after round on the same files. The child writes down
// in shared memory what each call is about to do and what every call that
// returned 0 did (the ledger). After each kill the parent opens the files as
// a user would and checks:
//   - every row whose INSERT_XB returned is there exactly once (active),
//     unless its delete returned; no other row; no row twice;
//   - each row holds the generation of its last UPDATE_XB that returned, or
//     of the one in flight; its memo the text last stored, or the one in
//     flight; every memo reads back whole;
//   - each index is either exact (checker and keys against the records) or
//     reported (8524 not closed cleanly, 8525 older than a pack that went
//     ahead), and REINDEX_XB makes it exact;
//   - python3-dbfread reads the table (every tenth round, when installed);
//   - the next child goes on from there.
// It runs with the default system variables and with system variable 37 at
// 1 (headers written after each pack). The commit vector does nothing: a
// SIGKILL does not lose the page cache, and power loss is not what is
// tested. The seed is printed; TARVEX_SEED replays a run.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "support/peer_tools.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kMaxIds = 2500;     // rows ever inserted, at most
constexpr uint32_t kFirstRows = 150;
constexpr int kMaxKillDelayMicroseconds = 12000;

enum class Op : uint32_t { kNone, kInsert, kUpdate, kNote, kDelete, kPack, kReindex };

// Shared between the parent and its child. Ids are 1-based; ids below
// `next_id` were inserted by a call that returned.
struct Ledger {
  std::atomic<uint32_t> ready;
  std::atomic<int32_t> failure;  // a status no call should have returned
  std::atomic<uint32_t> calls;
  std::atomic<uint32_t> next_id;
  std::atomic<uint32_t> generation[kMaxIds];
  std::atomic<uint32_t> note[kMaxIds];  // version of the memo text; 0: none
  std::atomic<uint32_t> deleted[kMaxIds];
  std::atomic<uint32_t> needs_reindex;  // a pack moved records since the last rebuild
  // The call in flight: what it does to which row.
  std::atomic<uint32_t> op;
  std::atomic<uint32_t> op_id;
  std::atomic<uint32_t> op_value;
};

uint32_t record_id(const std::string& record) {
  return uint32_t(std::strtoul(record.substr(1, 8).c_str(), nullptr, 10));
}

uint32_t count_records(const PeopleHandles& files) {
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = files.data;
  return call(stat) == 0 ? stat.record_count : 0;
}

// Record numbers of the active rows, by id.
std::map<uint32_t, uint32_t> active_rows(const PeopleHandles& files) {
  std::map<uint32_t, uint32_t> rows;
  std::string record;
  for (uint32_t n = 1, count = count_records(files); n <= count; ++n) {
    if (read_person(files, n, &record) == 0 && record[0] != '*') rows[record_id(record)] = n;
  }
  return rows;
}

[[noreturn]] void child(const std::string& dir, bool header_each_pack, uint32_t seed,
                        Ledger* ledger) {
  InitPack init{};
  init.func = INIT_XB;
  init.handles_wanted = 64;
  PeopleHandles files;
  if (CallGate(&init) != 0 || fuzz::install_no_op_commit() != 0 ||
      set_sysvar(TX_SYSVAR_HEADER_EACH_PACK, header_each_pack ? 1 : 0) != 0 ||
      open_people(dir, &files) != 0) {
    ledger->failure = -1;
    _exit(2);
  }
  std::map<uint32_t, uint32_t> rows = active_rows(files);
  std::vector<uint32_t> ids;
  for (const auto& [id, number] : rows) ids.push_back(id);
  ledger->ready = 1;
  std::mt19937 random(seed);
  auto fail = [&](int32_t status) {
    ledger->failure = status;
    _exit(3);
  };
  for (;;) {
    const uint32_t pick = random() % 100;
    const uint32_t id = ids.empty() ? 0 : ids[random() % ids.size()];
    int32_t status = 0;
    if (pick < 35 && ledger->next_id < kMaxIds) {
      const uint32_t fresh = ledger->next_id;
      ledger->op_id = fresh;
      ledger->op = uint32_t(Op::kInsert);
      if ((status = insert_person(files, fresh)) != 0) fail(status);
      rows[fresh] = count_records(files);
      ids.push_back(fresh);
      ledger->generation[fresh] = 0;
      ledger->note[fresh] = 0;
      ledger->next_id = fresh + 1;
    } else if (pick < 60 && id != 0) {
      const uint32_t g = ledger->generation[id] + 1;
      ledger->op_id = id;
      ledger->op_value = g;
      ledger->op = uint32_t(Op::kUpdate);
      if ((status = update_person_keeping_note(files, rows[id], id, g)) != 0) fail(status);
      ledger->generation[id] = g;
    } else if (pick < 88 && id != 0) {
      const uint32_t v = ledger->note[id] + 1;
      ledger->op_id = id;
      ledger->op_value = v;
      ledger->op = uint32_t(Op::kNote);
      if ((status = set_person_note(files, rows[id], person_note_text(id, v))) != 0) {
        fail(status);
      }
      ledger->note[id] = v;
    } else if (pick < 94 && id != 0) {
      ledger->op_id = id;
      ledger->op = uint32_t(Op::kDelete);
      auto del = make_pack<AccessPack>(DELETE_RECORD_XB);
      del.handle = files.data;
      del.record = int32_t(rows[id]);
      if ((status = call(del)) != 0) fail(status);
      ledger->deleted[id] = 1;
      rows.erase(id);
      ids.erase(std::find(ids.begin(), ids.end(), id));
    } else if (pick < 96) {
      ledger->needs_reindex = 1;
      ledger->op = uint32_t(Op::kPack);
      auto pack = make_pack<HandlePack>(PACK_RECORDS_XB);
      pack.handle = files.data;
      if ((status = call(pack)) != 0) fail(status);
      if ((status = reindex_people(files)) != 0) fail(status);
      ledger->needs_reindex = 0;
      rows = active_rows(files);
    } else {
      ledger->op = uint32_t(Op::kReindex);
      if ((status = reindex_people(files)) != 0) fail(status);
    }
    ledger->op = uint32_t(Op::kNone);
    ++ledger->calls;
  }
}

// What python3-dbfread reads: "<records>" (active and deleted) or its error; "" when it is not
// installed (the peer tests skip then too).
std::string dbfread_rows(const std::string& file) {
  if (!python_can_import("dbfread")) return "";
  const std::string command =
      "/usr/bin/python3 -c 'import sys, dbfread\n"
      "table = dbfread.DBF(sys.argv[1], load=False, raw=True)\n"
      "print(len(list(table)) + len(list(table.deleted)))' " +
      file + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Setting {
  const char* name;
  bool header_each_pack;
  int rounds;
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

class CrashTest : public TempDirTest, public ::testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    void* shared =
        mmap(nullptr, sizeof(Ledger), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    ledger_ = new (shared) Ledger{};
  }
  void TearDown() override {
    (void)exit_engine();  // a failed check may leave the engine started
    munmap(ledger_, sizeof(Ledger));
  }

  // Runs one child until it is killed; false when it did not live to be.
  bool run_and_kill(uint32_t seed, int delay_us) {
    ledger_->ready = 0;
    ledger_->calls = 0;
    ledger_->failure = 0;
    ledger_->op = uint32_t(Op::kNone);
    const pid_t pid = fork();
    if (pid == 0) child(dir(), GetParam().header_each_pack, seed, ledger_);
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ledger_->ready == 0 && ledger_->failure == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_EQ(0, ledger_->failure.load()) << "a call in the child failed";
    return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
  }

  // Checks the rows and memos against the ledger and brings the ledger up
  // to what the files hold for the call that was in flight.
  void check_rows(const PeopleHandles& files) {
    const Op op = Op(ledger_->op.load());
    const uint32_t op_id = op == Op::kInsert ? ledger_->next_id.load() : ledger_->op_id.load();
    std::map<uint32_t, int> copies;
    std::string record;
    for (uint32_t n = 1, count = count_records(files); n <= count; ++n) {
      ASSERT_EQ(0, read_person(files, n, &record)) << "record " << n;
      if (record[0] == '*') continue;
      const uint32_t id = record_id(record);
      ++copies[id];
      const bool in_flight = id == op_id && op != Op::kNone;
      ASSERT_TRUE(id >= 1 && (id < ledger_->next_id || (in_flight && op == Op::kInsert)))
          << "record " << n << " holds a row no call added: " << record;
      uint32_t g = 0;
      ASSERT_TRUE(parse_people_record(record, id, &g)) << "record " << n << ": " << record;
      const uint32_t acked = op == Op::kInsert && in_flight ? 0 : ledger_->generation[id].load();
      if (g != acked) {
        ASSERT_TRUE(in_flight && op == Op::kUpdate && g == ledger_->op_value)
            << "row " << id << " holds generation " << g << ", its last update gave " << acked;
        ledger_->generation[id] = g;
      }
      std::string text;
      ASSERT_TRUE(person_note(files, n, &text)) << "the memo of row " << id << " is unreadable";
      const uint32_t version = op == Op::kInsert && in_flight ? 0 : ledger_->note[id].load();
      if (text != person_note_text(id, version)) {
        ASSERT_TRUE(in_flight && op == Op::kNote &&
                    text == person_note_text(id, ledger_->op_value))
            << "row " << id << " has lost its memo (version " << version << "): it reads "
            << text.size() << " bytes \"" << text.substr(0, 24) << "\" (killed in op "
            << uint32_t(op) << " on row " << op_id << ")";
        ledger_->note[id] = ledger_->op_value.load();
      }
    }
    for (uint32_t id = 1; id < ledger_->next_id; ++id) {
      const bool in_flight_delete = op == Op::kDelete && id == op_id;
      const int expected = ledger_->deleted[id] != 0 ? 0 : 1;
      if (in_flight_delete) {
        ASSERT_LE(copies[id], 1) << "row " << id << " twice";
        ledger_->deleted[id] = copies[id] == 0 ? 1 : 0;
      } else {
        ASSERT_EQ(expected, copies[id]) << "row " << id << (expected == 1 ? " lost or twice"
                                                                          : " deleted, yet back");
      }
    }
    if (op == Op::kInsert && copies[op_id] == 1) {
      ledger_->generation[op_id] = 0;
      ledger_->note[op_id] = 0;
      ledger_->deleted[op_id] = 0;
      ledger_->next_id = op_id + 1;
    }
    ledger_->op = uint32_t(Op::kNone);
  }

  Ledger* ledger_ = nullptr;
};

TEST_P(CrashTest, KilledWorkLosesNothingAcknowledgedAndNoIndexIsUsedUnsound) {
  const char* replay = std::getenv("TARVEX_SEED");
  const uint32_t seed =
      replay != nullptr ? uint32_t(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  std::printf("crash test (%s) seed %u (TARVEX_SEED=%u replays)\n", GetParam().name, seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  ASSERT_EQ(0, init_engine(64));
  ASSERT_EQ(0, create_people(dir(), true));
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  for (uint32_t id = 1; id <= kFirstRows; ++id) ASSERT_EQ(0, insert_person(files, id));
  ASSERT_EQ(0, close_people(files));
  ASSERT_EQ(0, exit_engine());
  ledger_->next_id = kFirstRows + 1;

  std::map<std::string, int> states;
  int kills = 0;
  uint64_t calls = 0;
  for (int round = 0; round < GetParam().rounds && !HasFailure(); ++round) {
    if (!run_and_kill(random(), int(random() % kMaxKillDelayMicroseconds))) {
      ADD_FAILURE() << "round " << round << ": the child ended before the kill";
      break;
    }
    ++kills;
    calls += ledger_->calls;
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const Op op = Op(ledger_->op.load());
    static const char* const kOpNames[] = {"between calls", "INSERT_XB",      "UPDATE_XB",
                                           "memo",          "delete",         "PACK_RECORDS_XB",
                                           "REINDEX_XB"};
    const std::string killed_in = kOpNames[uint32_t(op)];

    ASSERT_EQ(0, init_engine(64));
    ASSERT_EQ(0, fuzz::install_no_op_commit());
    uint32_t unclean = 0;
    ASSERT_EQ(0, open_people(dir(), &files, &unclean)) << "the table does not open";
    check_rows(files);
    if (HasFailure()) break;
    // An index is exact, or reported: also after a pack that the child did
    // not follow with its rebuild (the application that knew is gone).
    if (unclean == 0) {
      EXPECT_EQ("", people_consistency(files)) << "an index not reported is wrong";
    }
    if (unclean != 0 || ledger_->needs_reindex != 0) {
      ASSERT_EQ(0, reindex_people(files));
      ledger_->needs_reindex = 0;
    }
    EXPECT_EQ("", people_consistency(files));
    const uint32_t rows = count_records(files);
    EXPECT_EQ(0, close_people(files));
    EXPECT_EQ(0, exit_engine());
    if (round % 10 == 0) {
      const std::string peer = dbfread_rows(people_data(dir()));
      if (!peer.empty()) {
        EXPECT_EQ(std::to_string(rows), peer) << "python3-dbfread";
      }
    }
    ++states["killed in " + killed_in + ", indexes " +
             (unclean == 0 ? "exact" : unclean == 3 ? "both reported" : "one reported")];
  }
  std::printf("crash test (%s): %d kills survived, %llu calls completed between them, %u rows\n",
              GetParam().name, kills, static_cast<unsigned long long>(calls),
              ledger_->next_id.load() - 1);
  for (const auto& [state, count] : states) std::printf("  %3d x %s\n", count, state.c_str());
  EXPECT_GE(kills, GetParam().rounds * 9 / 10);
}

const Setting kSettings[] = {{"default settings", false, 150}, {"system variable 37 at 1", true, 60}};

INSTANTIATE_TEST_SUITE_P(Settings, CrashTest, ::testing::ValuesIn(kSettings),
                         [](const auto& info) {
                           return std::string(info.param.header_each_pack ? "HeaderEachPack"
                                                                          : "Default");
                         });

}  // namespace
}  // namespace tarvex::test
