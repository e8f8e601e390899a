// Recovery after a writer dies: a child process works on the people table
// and ends with _exit at a chosen moment, without closing anything, as a
// killed process would (what it wrote stays in the page cache). The parent
// then opens the files with the default system variables and checks what
// the engine made of them: every row and memo whose call returned 0 is
// there, no row twice, an index whose writer died is reported (8524) until
// REINDEX_XB, and a writer that is still alive is left alone.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "robustness/people_table.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kOffUnclean = 14;

class RecoveryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(0, init_engine(64));
  }
  void TearDown() override { (void)exit_engine(); }

  // Runs `work` in a child with the engine started afresh and the people
  // table open; the child ends with _exit(0) right after, files still open.
  // True when the child got there.
  bool in_dying_child(const std::function<bool(const PeopleHandles&)>& work) {
    EXPECT_EQ(0, exit_engine());
    const pid_t pid = fork();
    if (pid == 0) {
      PeopleHandles files;
      if (init_engine(64) != 0 || open_people(dir(), &files) != 0) _exit(2);
      _exit(work(files) ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, init_engine(64));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Runs `work` in a child with the engine started afresh and the people
  // table open, then holds the child there, alive with its files open,
  // until resume_child(); it then runs `after` and ends with _exit(0). True
  // once the child has run `work`.
  bool pause_child_after(const std::function<bool(const PeopleHandles&)>& work,
                         const std::function<bool(const PeopleHandles&)>& after) {
    EXPECT_EQ(0, exit_engine());
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return false;
    paused_ = fork();
    if (paused_ == 0) {
      PeopleHandles files;
      char byte = 0;
      if (init_engine(64) != 0 || open_people(dir(), &files) != 0) _exit(2);
      if (!work(files)) _exit(3);
      if (write(to_parent_[1], "w", 1) != 1 || read(to_child_[0], &byte, 1) != 1) _exit(4);
      _exit(after(files) ? 0 : 5);
    }
    char byte = 0;
    const bool paused = read(to_parent_[0], &byte, 1) == 1;
    EXPECT_EQ(0, init_engine(64));
    return paused;
  }
  // Lets the paused child go on; true when it ended with 0.
  bool resume_child() {
    int status = 0;
    const bool resumed = write(to_child_[1], "c", 1) == 1 && waitpid(paused_, &status, 0) > 0;
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) close(fd);
    return resumed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  uint8_t raw_byte(const std::string& file, size_t offset) {
    const std::string bytes = read_file_bytes(file);
    return offset < bytes.size() ? uint8_t(bytes[offset]) : 0xFF;
  }
  uint32_t raw_count() {
    const std::string bytes = read_file_bytes(people_data(dir()));
    return le32_at(bytes, 4);
  }
  uint32_t record_count(int32_t data) {
    auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
    stat.handle = data;
    EXPECT_EQ(0, call(stat));
    return stat.record_count;
  }

  // The table with `rows` rows (and a memo file), closed cleanly.
  void make_table(uint32_t rows, bool with_memo = true) {
    ASSERT_EQ(0, create_people(dir(), with_memo));
    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir(), &files));
    for (uint32_t n = 1; n <= rows; ++n) ASSERT_EQ(0, insert_person(files, n));
    ASSERT_EQ(0, close_people(files));
  }

  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t paused_ = 0;
};

TEST_F(RecoveryTest, RowsOfAWriterThatDiedAreCountedAndTheIndexesReportedUntilRebuilt) {
  make_table(10);
  ASSERT_TRUE(in_dying_child([](const PeopleHandles& files) {
    for (uint32_t n = 11; n <= 40; ++n) {
      if (insert_person(files, n) != 0) return false;
    }
    return true;
  }));
  EXPECT_EQ(1, raw_byte(people_data(dir()), kOffUnclean)) << "the writer left no mark";
  EXPECT_EQ(10u, raw_count());

  PeopleHandles files;
  uint32_t unclean = 0;
  ASSERT_EQ(0, open_people(dir(), &files, &unclean));
  EXPECT_EQ(3u, unclean) << "both indexes were changed by the writer that died";
  EXPECT_EQ(40u, record_count(files.data));
  for (uint32_t n = 1; n <= 40; ++n) {
    std::string record;
    ASSERT_EQ(0, read_person(files, n, &record)) << n;
    uint32_t g = 0;
    EXPECT_TRUE(parse_people_record(record, n, &g)) << n;
  }
  EXPECT_EQ(0, raw_byte(people_data(dir()), kOffUnclean)) << "the recovery keeps the mark";

  // An index that is not sound refuses every key operation, says so in its
  // state and to the checker, and is whole again after REINDEX_XB.
  auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat.handle = files.id;
  ASSERT_EQ(0, call(stat));
  EXPECT_EQ(8u, stat.state_flags & 8u);
  uint8_t key[64] = {};
  std::string record = people_record(41, 0, true);
  for (int32_t func : {GET_FIRST_XB, FIRST_KEY_XB, GET_EQUAL_XB, STORE_KEY_XB, DELETE_KEY_XB}) {
    auto pack = make_pack<AccessPack>(func);
    pack.handle = files.id;
    pack.record = 1;
    pack.record_buffer = record.data();
    pack.key_buffer = key;
    EXPECT_EQ(TX_INDEX_NOT_CLOSED_CLEANLY, call(pack)) << "function " << func;
  }
  EXPECT_EQ(TX_INDEX_NOT_CLOSED_CLEANLY, insert_person(files, 41));
  EXPECT_EQ(40u, record_count(files.data)) << "a refused INSERT_XB added its record";
  EXPECT_NE(std::string::npos, check_report(files.name).find("not closed cleanly"));
  ASSERT_EQ(0, reindex_people(files));
  EXPECT_EQ("", people_consistency(files));
  ASSERT_EQ(0, insert_person(files, 41));
  ASSERT_EQ(0, close_people(files));

  EXPECT_EQ(0, raw_byte(people_id_index(dir()), 0x70));
  ASSERT_EQ(0, open_people(dir(), &files));
  EXPECT_EQ("", people_consistency(files));
  EXPECT_EQ(0, close_people(files));
}

// Any byte but '*' marks an active record, and a caller may store any: a row
// the dead writer added with a zero flag (a zero-filled buffer) or with the
// end-of-file byte is counted like the others, and so is every row after it.
TEST_F(RecoveryTest, RowsWhateverTheirFlagByteOutliveTheirWriter) {
  for (const char flag : {'\0', '\x1A', 'X'}) {
    SCOPED_TRACE("flag " + std::to_string(int(flag)));
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    make_table(10);
    std::string odd = people_record(11, 0, true);
    odd[0] = flag;
    ASSERT_TRUE(in_dying_child([&odd](const PeopleHandles& files) {
      auto add = make_pack<AccessPack>(ADD_RECORD_XB);
      add.handle = files.data;
      add.record_buffer = odd.data();
      if (call(add) != 0) return false;
      for (uint32_t n = 12; n <= 20; ++n) {
        if (insert_person(files, n) != 0) return false;
      }
      return true;
    }));
    PeopleHandles files;
    uint32_t unclean = 0;  // the indexes are reported: the writer changed them
    ASSERT_EQ(0, open_people(dir(), &files, &unclean));
    EXPECT_EQ(20u, record_count(files.data));
    std::string record;
    ASSERT_EQ(0, read_person(files, 11, &record));
    EXPECT_EQ(odd, record);
    ASSERT_EQ(0, read_person(files, 20, &record));
    uint32_t g = 0;
    EXPECT_TRUE(parse_people_record(record, 20, &g));
    ASSERT_EQ(0, close_people(files));
  }
}

TEST_F(RecoveryTest, AMarkWhoseWriterLivesIsLeftAlone) {
  make_table(5, false);
  ASSERT_TRUE(pause_child_after(
      [](const PeopleHandles& files) {
        for (uint32_t n = 6; n <= 8; ++n) {
          if (insert_person(files, n) != 0) return false;
        }
        return true;
      },
      [](const PeopleHandles& files) { return close_people(files) == 0 && exit_engine() == 0; }));

  // The writer is alive: its rows are not this opener's to count, and its
  // indexes are work in progress, not damage.
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  EXPECT_EQ(5u, record_count(files.data));
  EXPECT_EQ(1, raw_byte(people_data(dir()), kOffUnclean));
  ASSERT_EQ(0, close_people(files));

  ASSERT_TRUE(resume_child());
  EXPECT_EQ(0, raw_byte(people_data(dir()), kOffUnclean));
  ASSERT_EQ(0, open_people(dir(), &files));
  EXPECT_EQ(8u, record_count(files.data));
  EXPECT_EQ("", people_consistency(files));
  EXPECT_EQ(0, close_people(files));
}

TEST_F(RecoveryTest, MemosOfAWriterThatDiedSurviveAndTheFreeChainIsRebuilt) {
  make_table(12);
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  for (uint32_t n = 1; n <= 12; ++n) {
    ASSERT_EQ(0, set_person_note(files, n, "first note of " + std::to_string(n)));
  }
  ASSERT_EQ(0, close_people(files));

  // New memos go where the header on disk still says the free space is;
  // grown ones move, and the old record 5 keeps naming its old memo.
  ASSERT_TRUE(in_dying_child([](const PeopleHandles& files) {
    for (uint32_t n = 1; n <= 12; n += 2) {
      if (set_person_note(files, n, std::string(700 + n, char('a' + n))) != 0) return false;
    }
    // Record 6's memo grows and moves, but the record is never told.
    std::string image;
    if (read_person(files, 6, &image) != 0) return false;
    const uint32_t old_number = uint32_t(std::stoul(image.substr(kPeopleRecordLength, 10)));
    std::string text(2000, 'z');
    auto grow = make_pack<MemoPack>(UPDATE_MEMO_XB);
    grow.handle = files.data;
    grow.memo = old_number;
    grow.buffer = text.data();
    grow.count = uint32_t(text.size());
    return call(grow) == 0 && grow.memo != old_number;
  }));

  uint32_t unclean = 0;
  ASSERT_EQ(0, open_people(dir(), &files, &unclean));
  auto expected = [](uint32_t n) {
    return n % 2 == 1 ? std::string(700 + n, char('a' + n)) : "first note of " + std::to_string(n);
  };
  for (uint32_t n = 1; n <= 12; ++n) {
    std::string text;
    ASSERT_TRUE(person_note(files, n, &text)) << n;
    EXPECT_EQ(expected(n), text) << "the memo of record " << n;
  }
  // Adding and growing memos hands out no block that a live memo uses.
  for (uint32_t n = 2; n <= 12; n += 2) {
    ASSERT_EQ(0, set_person_note(files, n, std::string(900, char('A' + n)))) << n;
  }
  for (uint32_t n = 1; n <= 12; ++n) {
    std::string text;
    ASSERT_TRUE(person_note(files, n, &text)) << n;
    EXPECT_EQ(n % 2 == 1 ? expected(n) : std::string(900, char('A' + n)), text) << n;
  }
  ASSERT_EQ(0, close_people(files));
}

// A killed process lets its files go one descriptor at a time: the data
// file's lock (and its writer byte) can be free while its memo descriptor,
// which the data file's lock guards, still looks alive. What it wrote into
// the memo file and acknowledged must be there before another process,
// granted the data file's lock, rebuilds the free chain; else the rebuild
// hands out blocks whose old links land later, over memos stored since.
// The child stands for such a process: it closes the data file's descriptor
// behind the engine's back and stays alive a while.
TEST_F(RecoveryTest, AMemoWriteOfAWriterBeingTornDownCannotLandOverLaterMemos) {
  make_table(12);
  auto text_of = [](uint32_t n, char fill) { return std::string(700 + n * 3, fill); };
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  for (uint32_t n = 1; n <= 12; ++n) ASSERT_EQ(0, set_person_note(files, n, text_of(n, 'a')));
  ASSERT_EQ(0, close_people(files));
  // The child frees the memos of rows 2, 4 and 6 (each free links the freed
  // block into the chain) and blanks their NOTE fields.
  auto free_notes = [](const PeopleHandles& mine) {
    auto lock = make_pack<LockPack>(LOCK_DATA_XB);
    lock.handle = mine.data;
    if (call(lock) != 0) return false;
    for (uint32_t n = 2; n <= 6; n += 2) {
      std::string record;
      if (read_person(mine, n, &record) != 0) return false;
      auto free_memo = make_pack<MemoPack>(DELETE_MEMO_XB);
      free_memo.handle = mine.data;
      free_memo.memo = uint32_t(std::stoul(record.substr(kPeopleRecordLength, 10)));
      record.replace(kPeopleRecordLength, 10, 10, ' ');
      auto update = make_pack<AccessPack>(UPDATE_RECORD_XB);
      update.handle = mine.data;
      update.record = int32_t(n);
      update.record_buffer = record.data();
      if (call(free_memo) != 0 || call(update) != 0) return false;
    }
    ::close(mine.data);  // its locks go; the memo descriptor stays
    return true;
  };
  ASSERT_TRUE(pause_child_after(free_notes, [](const PeopleHandles&) { return true; }));
  ASSERT_EQ(0, open_people(dir(), &files));

  // The repair under the lock frees the blocks of rows 2, 4 and 6, each run
  // between live memos; new memos take them.
  auto lock = make_pack<LockPack>(LOCK_DATA_XB);
  lock.handle = files.data;
  ASSERT_EQ(0, call(lock));
  for (uint32_t n = 2; n <= 6; n += 2) {
    ASSERT_EQ(0, set_person_note(files, n, text_of(n, 'b')));
  }
  lock.func = UNLOCK_DATA_XB;
  ASSERT_EQ(0, call(lock));
  ASSERT_TRUE(resume_child());
  ASSERT_EQ(0, close_people(files));

  // Opened afresh (which brings in whatever a dead writer left), every memo
  // reads as last stored.
  ASSERT_EQ(0, open_people(dir(), &files));
  for (uint32_t n = 1; n <= 12; ++n) {
    std::string text;
    ASSERT_TRUE(person_note(files, n, &text)) << n;
    EXPECT_EQ(text_of(n, n <= 6 && n % 2 == 0 ? 'b' : 'a'), text) << "the memo of record " << n;
  }
  ASSERT_EQ(0, close_people(files));
}

TEST_F(RecoveryTest, AKilledRebuildLeavesTheIndexReportedAndNoWorkFile) {
  make_table(300, false);
  const std::string work = dir() + "/work";
  std::filesystem::create_directory(work);
  ASSERT_TRUE(in_dying_child([&work](const PeopleHandles& files) {
    static int calls = 0;
    if (set_sysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(work.c_str())) != 0) {
      return false;
    }
    // The rebuild dies at its third progress report, with the tree half
    // written.
    TxProgressFn die = [](ProgressRecord*) {
      if (++calls == 3) _exit(0);
    };
    if (set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(die)) != 0) return false;
    (void)reindex_people(files);
    return false;  // the rebuild should not have ended
  }));
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "the rebuild's work file stayed behind";
  PeopleHandles files;
  uint32_t unclean = 0;
  ASSERT_EQ(0, open_people(dir(), &files, &unclean));
  EXPECT_EQ(1u, unclean & 1u) << "the index the rebuild was writing is used as sound";
  ASSERT_EQ(0, reindex_people(files));
  EXPECT_EQ("", people_consistency(files));
  EXPECT_EQ(0, close_people(files));
}

// A pack whose process dies before any one of its writes: the next open
// finishes it, and every active row is there once, in order. The rows then
// have new numbers: both indexes are reported until they are rebuilt (a pack
// that died before it began leaves them exact).
// Also with a memo file, whose header write follows the data header's: a
// pack that dies between its last header write and the cut leaves its
// journal and moved records past the new count, which must never be counted
// as rows.
TEST_F(RecoveryTest, APackKilledBeforeAnyOfItsWritesIsFinishedAtOpen) {
  constexpr uint32_t kRows = 60;
  auto deleted = [](uint32_t n) { return n % 7 == 1 || n % 5 == 0 || (n > 20 && n < 24); };
  std::vector<uint32_t> survivors;
  for (uint32_t n = 1; n <= kRows; ++n) {
    if (!deleted(n)) survivors.push_back(n);
  }
  for (bool with_memo : {false, true}) {
    for (uint32_t die_at = 1;; ++die_at) {
      SCOPED_TRACE("dies before write " + std::to_string(die_at) +
                   (with_memo ? ", memo file" : ""));
      for (const std::string& file :
           {people_data(dir()), people_id_index(dir()), people_name_index(dir()),
            std::filesystem::path(people_data(dir())).replace_extension(".dbt").string()}) {
        std::filesystem::remove(file);
      }
      make_table(kRows, with_memo);
      PeopleHandles files;
      ASSERT_EQ(0, open_people(dir(), &files));
      for (uint32_t n = 1; n <= kRows; ++n) {
        if (!deleted(n)) continue;
        auto del = make_pack<AccessPack>(DELETE_RECORD_XB);
        del.handle = files.data;
        del.record = int32_t(n);
        ASSERT_EQ(0, call(del));
      }
      ASSERT_EQ(0, close_people(files));

      const bool died = in_dying_child([die_at](const PeopleHandles& files) {
        // Four records a pass: many passes, some that write over their own
        // unread originals.
        if (set_sysvar(TX_SYSVAR_PACK_BUFFER, 4 * kPeopleRecordLength) != 0) return false;
        static FaultVectors faults;
        static uint32_t writes = 0;
        faults.on_call(Service::kWrite, [die_at] {
          if (++writes == die_at) _exit(0);
        });
        auto pack = make_pack<HandlePack>(PACK_RECORDS_XB);
        pack.handle = files.data;
        if (call(pack) != 0) _exit(4);
        _exit(5);  // the pack ended before the chosen write
        return false;
      });
      ASSERT_TRUE(died || die_at > 1) << "the pack made no write at all";

      uint32_t unclean = 0;
      ASSERT_EQ(0, open_people(dir(), &files, &unclean));
      const uint32_t count = record_count(files.data);
      std::vector<uint32_t> active;
      for (uint32_t r = 1; r <= count; ++r) {
        std::string record;
        ASSERT_EQ(0, read_person(files, r, &record));
        if (record[0] == '*') continue;
        active.push_back(uint32_t(std::stoul(record.substr(1, 8))));
      }
      EXPECT_EQ(survivors, active);
      const bool packed = count != kRows;
      EXPECT_EQ(packed ? 3u : 0u, unclean) << "indexes reported after the pack";
      if (packed) {
        uint8_t key[64] = {};
        auto first = make_pack<AccessPack>(GET_FIRST_XB);
        first.handle = files.name;
        first.key_buffer = key;
        std::string record(kPeopleRecordLength + 10, ' ');  // room for the memo field
        first.record_buffer = record.data();
        EXPECT_EQ(TX_INDEX_STALE, call(first));
        EXPECT_NE(std::string::npos, check_report(files.id).find("packed"));
        ASSERT_EQ(0, reindex_people(files));
      }
      EXPECT_EQ("", people_consistency(files));
      ASSERT_EQ(0, close_people(files));
      const std::string bytes = read_file_bytes(people_data(dir()));
      const uint64_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
      const uint64_t length = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
      // At most a journal head that never got its mark is left past them.
      EXPECT_LT(bytes.size(), header + uint64_t{count} * length + length) << "a row past the count";
      if (!died) break;  // the pack ran to its end before the chosen write
    }
  }
}

}  // namespace
}  // namespace tarvex::test
