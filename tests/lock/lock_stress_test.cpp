// What sharing is for: four processes insert into one data file with two
// indexes, each row under LOCK_XB (a refused lock is tried again after a short
// pause), INSERT_XB and UNLOCK_XB. Every row must arrive once, in the data
// file and in both indexes, and the files must stay sound for the index
// checker and for another DBF reader.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "index/index_checker.h"
#include "lock_fixture.h"
#include "peer.h"
#include "support/peer_tools.h"

namespace tarvex::test {
namespace {

constexpr int kProcesses = 4;
constexpr uint32_t kRowsEach = 2000;
constexpr uint32_t kRows = kProcesses * kRowsEach;
constexpr auto kWorkerTimeLimit = std::chrono::seconds(240);

uint32_t row_number(int process, uint32_t i) { return uint32_t(process) * 10000 + i + 1; }

// Every commit would wait for the disk (about 5 ms here, 24,000 of them);
// what is tested is what the processes see of each other through the page
// cache under the locks, so the commit service does nothing in this test.
int32_t no_commit(int32_t) { return 0; }

int32_t insert_row(const Table& t, uint32_t n) {
  std::string record = row_record(n);
  uint8_t key1[64] = {};
  uint8_t key2[64] = {};
  AccessPack packs[2] = {};
  packs[0] = {INSERT_XB, 0, t.index1, 0, record.data(), key1, &packs[1]};
  packs[1] = {INSERT_XB, 0, t.index2, int32_t(0x80000000u), record.data(), key2, nullptr};
  return CallGate(&packs[0]);
}

// One process's share: returns 0, or the step that failed; tells the test
// how often its lock was refused.
int insert_share(Peer& peer, const TablePaths& paths, int process, uint32_t seed) {
  Table t;
  if (int32_t status = open_table(paths, &t)) {
    peer.tell("open " + std::to_string(status));
    return 1;
  }
  std::mt19937 random(seed + uint32_t(process));
  const auto deadline = std::chrono::steady_clock::now() + kWorkerTimeLimit;
  LockList list(LOCK_XB, t);
  uint64_t refused = 0;
  for (uint32_t i = 0; i < kRowsEach; ++i) {
    for (;;) {
      list.set_func(LOCK_XB);
      const int32_t result = list.call();
      if (result == 0) break;
      const int32_t status = list.packs[std::abs(result) - 1].status;
      if (status != EAGAIN) {
        peer.tell("LOCK_XB " + std::to_string(result) + " status " + std::to_string(status));
        return 2;
      }
      if (std::chrono::steady_clock::now() > deadline) return 3;
      ++refused;
      std::this_thread::sleep_for(std::chrono::microseconds(50 + random() % 450));
    }
    if (int32_t result = insert_row(t, row_number(process, i))) {
      peer.tell("INSERT_XB " + std::to_string(result));
      return 4;
    }
    list.set_func(UNLOCK_XB);
    if (int32_t result = list.call()) {
      peer.tell("UNLOCK_XB " + std::to_string(result));
      return 5;
    }
  }
  peer.tell(std::to_string(refused));
  return 0;
}

// Walks an index in key order: every key must belong to the record it names
// (the key built from that record), every record must be named once.
void expect_index_matches_data(int32_t index, const std::set<uint32_t>& rows) {
  std::set<int32_t> records;
  std::set<uint32_t> row_numbers;
  char record[kRecordLength];
  uint8_t key[64] = {};
  uint8_t built[64] = {};
  auto step = make_pack<AccessPack>(GET_FIRST_XB);
  step.handle = index;
  step.record_buffer = record;
  step.key_buffer = key;
  int32_t status = call(step);
  while (status == 0) {
    records.insert(step.record);
    row_numbers.insert(uint32_t(std::strtoul(std::string(record + 1, 9).c_str(), nullptr, 10)));
    auto build = make_pack<AccessPack>(BUILD_KEY_XB);
    build.handle = index;
    build.record_buffer = record;
    build.key_buffer = built;
    ASSERT_EQ(0, call(build));
    ASSERT_EQ(0, std::memcmp(key, built, stat_index(index).key_length))
        << "index " << index << " key of record " << step.record;
    step.func = GET_NEXT_XB;
    status = call(step);
  }
  EXPECT_EQ(TX_END_OF_INDEX, status);
  EXPECT_EQ(kRows, records.size());
  EXPECT_EQ(1, *records.begin());
  EXPECT_EQ(int32_t(kRows), *records.rbegin());
  EXPECT_EQ(rows, row_numbers);

  IndexCheckReport report{};
  auto* icb = static_cast<IndexControlBlock*>(stat_index(index).control_block);
  EXPECT_EQ(0, check_index(icb, &report)) << report.text;
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

using LockStressTest = LockTest;

TEST_F(LockStressTest, FourProcessesInsertUnderLockXb) {
  const uint32_t seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  std::printf("seed %u\n", seed);
  intptr_t commit = 0;
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, reinterpret_cast<intptr_t>(&no_commit), &commit));

  std::vector<std::unique_ptr<Peer>> workers;
  for (int p = 0; p < kProcesses; ++p) {
    workers.push_back(
        std::make_unique<Peer>([&, p](Peer& peer) { return insert_share(peer, paths_, p, seed); }));
  }
  const int limit_ms = int(std::chrono::milliseconds(kWorkerTimeLimit).count()) + 60000;
  uint64_t refused = 0;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string said = workers[p]->receive(limit_ms);
    EXPECT_EQ(0, workers[p]->finish()) << "process " << p << ": " << said;
    refused += std::strtoull(said.c_str(), nullptr, 10);
  }
  std::printf("locks refused and tried again: %llu\n", static_cast<unsigned long long>(refused));
  ASSERT_EQ(0, set_vector(TX_VEC_COMMIT, commit));
  ASSERT_FALSE(HasFailure());

  std::set<uint32_t> rows;
  for (int p = 0; p < kProcesses; ++p) {
    for (uint32_t i = 0; i < kRowsEach; ++i) rows.insert(row_number(p, i));
  }
  Table t;
  ASSERT_EQ(0, open_table(paths_, &t));
  LockList list(LOCK_XB, t);
  ASSERT_EQ(0, list.call());
  EXPECT_EQ(kRows, stat_data(t.data).record_count);
  const std::string bytes = read_file_bytes(paths_.data);
  ASSERT_EQ(kHeaderLength + kRows * kRecordLength + 1, bytes.size());
  EXPECT_EQ('\x1A', bytes.back());
  for (int32_t index : {t.index1, t.index2}) {
    EXPECT_EQ(kRows, stat_index(index).key_count);
    expect_index_matches_data(index, rows);
  }
  list.set_func(UNLOCK_XB);
  ASSERT_EQ(0, list.call());

  // Another reader, when installed, finds every row once.
  if (!python_can_import("dbfread")) return;
  const std::string count =
      run_command("/usr/bin/python3 -c \"import dbfread; rows = list(dbfread.DBF('" + paths_.data +
                  "')); print(len(rows), len(set(r['SSN'] for r in rows)))\" 2>&1");
  EXPECT_EQ("8000 8000\n", count);
}

}  // namespace
}  // namespace tarvex::test
