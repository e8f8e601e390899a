// Crash test: a child process runs a long loop of INSERT_XB (a data file with
// two indexes) or of UPDATE_XB, and the parent kills it with SIGKILL at a
// random moment, round after round on the same files. After each kill:
//   - the header's record count is not above the records on disk, and no
//     record is lost whose INSERT_XB had returned (with system variable 37
//     set, every pack's headers are written before the call returns);
//   - every record reads back as one the child wrote;
//   - python3-dbfread reads the file, record for record;
//   - the files open, and the checker passes each index or names the damage;
//   - REINDEX_XB gives indexes that pass the checker and hold exactly the
//     keys of the records; the next child goes on from there.
// The commit vector does nothing: a SIGKILL does not lose the page cache, and
// durability against power loss is not what is tested. The seed is logged;
// TARVEX_SEED replays a run.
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

#include "robustness/people_table.h"
#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"
#include "support/peer_tools.h"

namespace tarvex::test {
namespace {

constexpr int kRounds = 60;
constexpr uint32_t kFirstRecords = 200;
constexpr int kMaxKillDelayMicroseconds = 6000;

// Shared between the parent and its child.
struct Progress {
  std::atomic<uint32_t> ready;    // the child has opened the files
  std::atomic<uint32_t> durable;  // records whose INSERT_XB returned
  std::atomic<uint32_t> calls;    // calls completed in this round
  std::atomic<int32_t> failure;   // a status no call should have returned
};

enum class Loop { kInsert, kUpdate };

[[noreturn]] void child(const std::string& dir, Loop loop, uint32_t seed, Progress* progress) {
  InitPack init{};
  init.func = INIT_XB;
  init.handles_wanted = 64;
  PeopleHandles files;
  if (CallGate(&init) != 0 || fuzz::install_no_op_commit() != 0 ||
      set_sysvar(TX_SYSVAR_HEADER_EACH_PACK, 1) != 0 || open_people(dir, &files) != 0) {
    progress->failure = -1;
    _exit(2);
  }
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = files.data;
  (void)call(stat);
  const uint32_t count = stat.record_count;
  progress->ready = 1;
  std::mt19937 random(seed);
  for (uint32_t i = 1;; ++i) {
    const uint32_t n = loop == Loop::kInsert ? count + i : 1 + random() % count;
    const int32_t status =
        loop == Loop::kInsert ? insert_person(files, n) : update_person(files, n, seed % 1000 + i);
    if (status != 0) {
      progress->failure = status;
      _exit(3);
    }
    if (loop == Loop::kInsert) progress->durable = n;
    ++progress->calls;
  }
}

struct RawHeader {
  uint32_t count = 0, header_length = 0, record_length = 0;
  uint64_t file_size = 0;
};

RawHeader raw_header(const std::string& bytes) {
  RawHeader h;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 32) return h;
  h.count = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  h.header_length = b[8] | b[9] << 8;
  h.record_length = b[10] | b[11] << 8;
  h.file_size = bytes.size();
  return h;
}

// What python3-dbfread reads: "<rows> <whether row k has ID k>", or its
// error. It reads up to the end-of-file mark, so it also shows a record that
// was appended but not yet counted in the header.
std::string dbfread_summary(const std::string& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, dbfread\n"
      "rows = list(dbfread.DBF(sys.argv[1], load=False))\n"
      "print(len(rows), all(int(r[\"ID\"]) == k + 1 for k, r in enumerate(rows)))' " +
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

// The damage a checker report names, its numbers written as N.
std::string damage_kind(const std::string& report) {
  if (report.empty()) return "sound";
  std::string kind;
  for (char c : report.substr(report.find(':') + 2)) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) kind += c;
    if (digit && (kind.empty() || kind.back() != 'N')) kind += 'N';
  }
  return kind;
}

class CrashTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    void* shared =
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    progress_ = new (shared) Progress{};
  }
  void TearDown() override { munmap(progress_, sizeof(Progress)); }

  // Runs one child until it is killed; false when it did not live to be.
  bool run_and_kill(Loop loop, uint32_t seed, int delay_us) {
    progress_->ready = 0;
    progress_->calls = 0;
    progress_->failure = 0;
    const pid_t pid = fork();
    if (pid == 0) child(dir(), loop, seed, progress_);
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (progress_->ready == 0 && progress_->failure == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_EQ(0, progress_->failure.load()) << "a call in the child failed";
    return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
  }

  Progress* progress_ = nullptr;
};

TEST_F(CrashTest, KilledInsertsAndUpdatesLoseNothingAndReindexRepairs) {
  const char* replay = std::getenv("TARVEX_SEED");
  const uint32_t seed =
      replay != nullptr ? uint32_t(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  std::printf("crash test seed %u (TARVEX_SEED=%u replays)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  const bool with_dbfread = python_can_import("dbfread");
  if (!with_dbfread)
    std::printf("python3-dbfread is not installed: the files are not read by it\n");

  ASSERT_EQ(0, init_engine(64));
  ASSERT_EQ(0, create_people(dir()));
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  for (uint32_t n = 1; n <= kFirstRecords; ++n) ASSERT_EQ(0, insert_person(files, n));
  ASSERT_EQ(0, close_people(files));
  ASSERT_EQ(0, exit_engine());

  std::map<std::string, int> states;
  int kills = 0;
  uint64_t calls = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    const Loop loop = round % 3 == 2 ? Loop::kUpdate : Loop::kInsert;
    const uint32_t durable_before = progress_->durable;
    if (!run_and_kill(loop, random(), int(random() % kMaxKillDelayMicroseconds))) {
      ADD_FAILURE() << "round " << round << ": the child ended before the kill";
      break;
    }
    ++kills;
    calls += progress_->calls;
    const uint32_t durable = std::max(progress_->durable.load(), durable_before);
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));

    // The file as it lies on disk.
    const std::string bytes = read_file_bytes(people_data(dir()));
    const RawHeader h = raw_header(bytes);
    ASSERT_EQ(kPeopleRecordLength, h.record_length);
    const uint64_t records_end = h.header_length + uint64_t(h.count) * h.record_length;
    ASSERT_LE(records_end, h.file_size) << "the header counts records the file does not hold";
    ASSERT_GE(h.count, durable) << "a record whose INSERT_XB returned is lost";
    for (uint32_t n = 1; n <= h.count; ++n) {
      uint32_t g = 0;
      const std::string record =
          bytes.substr(h.header_length + (n - 1) * h.record_length, h.record_length);
      ASSERT_TRUE(parse_people_record(record, n, &g)) << "record " << n << ": " << record;
    }
    const uint64_t beyond = (h.file_size - records_end) / h.record_length;
    // Another reader, when installed, sees the same records in order.
    uint32_t peer_rows = h.count;
    if (with_dbfread) {
      const std::string peer = dbfread_summary(people_data(dir()));
      char in_order[8] = {};
      EXPECT_EQ(2, std::sscanf(peer.c_str(), "%u %7s", &peer_rows, in_order)) << peer;
      EXPECT_STREQ("True", in_order) << peer;
      EXPECT_TRUE(peer_rows >= h.count && peer_rows <= h.count + beyond) << peer;
    }

    // Through the engine: open, check, rebuild, check again.
    ASSERT_EQ(0, init_engine(64));
    ASSERT_EQ(0, fuzz::install_no_op_commit());
    ASSERT_EQ(0, open_people(dir(), &files));
    std::string verdict;
    for (int32_t index : {files.id, files.name}) {
      const std::string report = check_report(index);
      if (!report.empty()) {
        EXPECT_EQ(0u, report.find("status 8522: ")) << report;
        EXPECT_GT(report.size(), 14u) << "the checker names no damage";
      }
      verdict += (verdict.empty() ? "" : " / ") + damage_kind(report);
    }
    EXPECT_EQ(0, reindex_people(files));
    EXPECT_EQ("", people_consistency(files));
    EXPECT_EQ(0, close_people(files));
    EXPECT_EQ(0, exit_engine());

    const char* loop_name = loop == Loop::kInsert ? "insert" : "update";
    const std::string count_state = loop == Loop::kUpdate ? ""
                                    : h.count == durable  ? ", count as returned"
                                                          : ", count one past the last return";
    ++states[std::string(loop_name) + count_state + ", " + std::to_string(beyond) +
             " record(s) past the count" +
             (with_dbfread ? " (dbfread shows " + std::to_string(peer_rows - h.count) + ")" : "") +
             ", indexes: " + verdict];
  }
  std::printf("crash test: %d kills survived, %llu calls completed between them\n", kills,
              static_cast<unsigned long long>(calls));
  for (const auto& [state, count] : states) std::printf("  %3d x %s\n", count, state.c_str());
  EXPECT_GE(kills, 50);
}

}  // namespace
}  // namespace tarvex::test
