// Threads: several host threads call the CallGate at once, each on its own
// files, with system variable 31 set so that a caller waits for the engine
// mutex instead of getting 640; a watcher thread meanwhile polls STAT_DATA_XB,
// STAT_INDEX_XB and the other codes that run without the mutex. Every call
// must return the status it should, and every table must end consistent. The
// ThreadSanitizer build (tools/run_thread_sanitizer.sh) runs this test alone.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "robustness/people_table.h"
#include "robustness/thread_test_support.h"
#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

// STAT_DATA_XB and STAT_INDEX_XB run without the engine mutex, so that one
// thread can watch the progress of another's REINDEX_XB or PACK_RECORDS_XB.
// Only the progress byte is read and written atomically; the other fields
// they report (record and key counts, state flags, current record, memo
// words) are plain fields that a running operation changes under the mutex,
// so these reads race with it and may see a stale or torn value (the known
// race written down at op_stat_data_xb and op_stat_index_xb). What the two
// codes should report while another thread is inside the engine is not
// settled, so ThreadSanitizer is told to ignore the watcher's own reads
// during these two calls; every other access, the other mutex-free codes
// included, is still checked.
template <typename P>
int32_t call_stat(P& pack) {
  return unchecked_by_tsan([&] { return call(pack); });
}

constexpr int kWorkers = 3;
constexpr uint32_t kMaxInserts = 300;
constexpr auto kRunTime = std::chrono::milliseconds(1500);

struct Worker {
  std::string dir;
  PeopleHandles files;
  std::atomic<bool> open{false};      // files may be polled
  std::atomic<uint32_t> inserted{0};  // records added so far
  std::vector<std::string> failures;  // calls that returned the wrong status
};

// One worker's loop: insert, read back, now and then update an earlier
// record, store an ID that exists (8502), flush the headers.
void work(Worker* w, uint32_t seed, std::chrono::steady_clock::time_point stop) {
  auto expect = [w](int32_t wanted, int32_t got, const char* what) {
    if (wanted != got) {
      w->failures.push_back(std::string(what) + " returned " + std::to_string(got) + ", not " +
                            std::to_string(wanted));
    }
  };
  std::mt19937 random(seed);
  std::string record(kPeopleRecordLength, ' ');
  for (uint32_t n = 1; n <= kMaxInserts && std::chrono::steady_clock::now() < stop; ++n) {
    expect(0, insert_person(w->files, n), "INSERT_XB");
    w->inserted = n;
    auto get = make_pack<AccessPack>(GET_RECORD_XB);
    get.handle = w->files.data;
    get.record = int32_t(n);
    get.record_buffer = record.data();
    expect(0, call(get), "GET_RECORD_XB");
    if (record != people_record(n, 0)) w->failures.push_back("record " + std::to_string(n));
    if (n % 4 == 0) expect(0, update_person(w->files, 1 + random() % n, n), "UPDATE_XB");
    if (n % 10 == 0) expect(TX_KEY_EXISTS, insert_person(w->files, n / 2), "INSERT_XB of an ID");
    if (n % 16 == 0) {
      auto flush = make_pack<HandlePack>(FLUSH_DATA_HEADER_XB);
      flush.handle = w->files.data;
      expect(0, call(flush), "FLUSH_DATA_HEADER_XB");
    }
  }
}

// Polls every open worker's files until `stop`; returns the polls made and
// adds what went wrong to `failures`.
uint64_t watch(Worker* workers, const std::atomic<bool>* stop, std::vector<std::string>* failures) {
  uint64_t polls = 0;
  while (!stop->load()) {
    for (int i = 0; i < kWorkers; ++i) {
      Worker& w = workers[i];
      if (!w.open.load()) continue;
      // Only fields that no running operation changes are checked: the
      // counts may be read torn (see call_stat).
      auto data = make_pack<StatDataPack>(STAT_DATA_XB);
      data.handle = w.files.data;
      if (call_stat(data) != 0 || data.field_count != 3 ||
          data.record_length != kPeopleRecordLength) {
        failures->push_back("STAT_DATA_XB " + std::to_string(data.status));
      }
      for (int32_t index : {w.files.id, w.files.name}) {
        auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
        stat.handle = index;
        if (call_stat(stat) != 0 || stat.data_handle != w.files.data) {
          failures->push_back("STAT_INDEX_XB " + std::to_string(stat.status));
        }
      }
      auto kind = make_pack<StatHandlePack>(STAT_HANDLE_XB);
      kind.handle = w.files.id;
      if (call(kind) != 0 || kind.kind != 0) failures->push_back("STAT_HANDLE_XB");
      ++polls;
    }
    auto memory = make_pack<MemoryPack>(QUERY_MEMORY_XB);
    if (call(memory) != 0) failures->push_back("QUERY_MEMORY_XB");
    auto wait = make_pack<SysvarPack>(QUERY_SYSVARS_XB);
    wait.item = TX_SYSVAR_MUTEX_WAIT_MS;
    if (call(wait) != 0 || wait.value != kWaitMilliseconds) failures->push_back("QUERY_SYSVARS_XB");
  }
  return polls;
}

class ThreadsTest : public EngineTest {};

TEST_F(ThreadsTest, WorkersOnTheirOwnFilesAndAWatcherGetTheirStatuses) {
  const uint32_t seed = std::random_device{}();
  std::printf("threads test seed %u\n", seed);
  ASSERT_EQ(0, fuzz::install_no_op_commit());
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, kWaitMilliseconds));

  Worker workers[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    workers[i].dir = path("w" + std::to_string(i));
    ASSERT_EQ(0, mkdir(workers[i].dir.c_str(), 0777));
  }
  std::atomic<bool> stop_watching{false};
  std::vector<std::string> watch_failures;
  uint64_t polls = 0;
  std::thread watcher([&] { polls = watch(workers, &stop_watching, &watch_failures); });

  // Each worker makes and opens its files on its own thread, so creation and
  // opening run beside the other workers' inserts too.
  const auto stop = std::chrono::steady_clock::now() + kRunTime;
  std::atomic<int> working{kWorkers};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back([&, i] {
      Worker& w = workers[i];
      int32_t status = create_people(w.dir);
      if (status == 0) status = open_people(w.dir, &w.files);
      if (status != 0) {
        w.failures.push_back("create and open: " + std::to_string(status));
      } else {
        w.open = true;
        work(&w, seed + i, stop);
      }
      // The watcher lets go of every file before any is closed.
      --working;
      while (!stop_watching.load()) std::this_thread::yield();
    });
  }
  while (working.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_watching = true;
  watcher.join();
  for (std::thread& t : threads) t.join();

  for (Worker& w : workers) {
    SCOPED_TRACE(w.dir);
    EXPECT_TRUE(w.failures.empty()) << w.failures.front();
    EXPECT_GT(w.inserted.load(), 0u);
    EXPECT_EQ("", people_consistency(w.files));
    EXPECT_EQ(0, close_people(w.files));
  }
  EXPECT_TRUE(watch_failures.empty())
      << watch_failures.size() << " polls failed, first: " << watch_failures.front();
  std::printf("threads test: %u, %u, %u rows inserted, %llu polls\n", workers[0].inserted.load(),
              workers[1].inserted.load(), workers[2].inserted.load(),
              static_cast<unsigned long long>(polls));
}

}  // namespace
}  // namespace tarvex::test
