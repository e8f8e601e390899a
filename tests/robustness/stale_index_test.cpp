// Indexes of a table whose records were renumbered (PACK_RECORDS_XB that
// removed records, ZAP_DATA_XB of a table with records) are reported with
// 8525 until REINDEX_XB or ZAP_INDEX_XB, whichever process renumbered them:
// at the open, and at the next key operation under a lock of an index that
// was open meanwhile. A table never packed keeps zero reserved bytes, and so
// do its indexes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "robustness/people_table.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

constexpr uint32_t kRows = 20;

class StaleIndexTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(0, init_engine(64));
  }
  void TearDown() override { (void)exit_engine(); }

  // kRows rows, every third one deleted, closed cleanly.
  void make_table() {
    ASSERT_EQ(0, create_people(dir()));
    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir(), &files));
    for (uint32_t n = 1; n <= kRows; ++n) ASSERT_EQ(0, insert_person(files, n));
    for (uint32_t n = 3; n <= kRows; n += 3) ASSERT_EQ(0, row_call(DELETE_RECORD_XB, files, n));
    ASSERT_EQ(0, close_people(files));
  }

  static int32_t row_call(int32_t func, const PeopleHandles& files, uint32_t number) {
    auto pack = make_pack<AccessPack>(func);
    pack.handle = files.data;
    pack.record = int32_t(number);
    return call(pack);
  }
  static int32_t handle_call(int32_t func, int32_t handle) {
    auto pack = make_pack<HandlePack>(func);
    pack.handle = handle;
    return call(pack);
  }
  // LOCK_XB or UNLOCK_XB over both indexes and the table.
  static int32_t lock_people(int32_t func, const PeopleHandles& files, bool shared) {
    auto second = make_pack<LockPack>(func);
    second.handle = files.name;
    auto first = second;
    first.handle = files.id;
    first.next = &second;
    if (shared) first.index_mode = first.data_mode = second.index_mode = second.data_mode = 1;
    return call(first);
  }
  static int32_t first_key(int32_t index) {
    uint8_t key[64] = {};
    auto pack = make_pack<AccessPack>(FIRST_KEY_XB);
    pack.handle = index;
    pack.key_buffer = key;
    return call(pack);
  }

  // Runs `work` on the open table in a child process that closes the files
  // cleanly; true when it got through.
  bool in_other_process(const std::function<bool(const PeopleHandles&)>& work) {
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid == 0) {
      PeopleHandles files;
      // The child's engine starts afresh: the parent's state is not its own.
      (void)exit_engine();
      if (init_engine(64) != 0 || open_people(dir(), &files) != 0) _exit(2);
      const bool done = work(files);
      _exit(close_people(files) == 0 && exit_engine() == 0 && done ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static std::string bytes_of(const std::string& file, size_t offset, size_t size) {
    return read_file_bytes(file).substr(offset, size);
  }
};

struct Renumbering {
  const char* name;
  bool other_process;
  int32_t func;  // PACK_RECORDS_XB or ZAP_DATA_XB
};

TEST_F(StaleIndexTest, IndexesOfARenumberedTableAreReportedUntilRebuilt) {
  const Renumbering cases[] = {{"pack in this process", false, PACK_RECORDS_XB},
                               {"pack in another process", true, PACK_RECORDS_XB},
                               {"zap in this process", false, ZAP_DATA_XB},
                               {"zap in another process", true, ZAP_DATA_XB}};
  for (const Renumbering& renumbering : cases) {
    SCOPED_TRACE(renumbering.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    make_table();
    const std::string data = people_data(dir()), id = people_id_index(dir());
    // A life without a pack (inserts, deletes) leaves
    // the reserved bytes as they always were.
    EXPECT_EQ(std::string(20, '\0'), bytes_of(data, 12, 20));
    EXPECT_EQ(std::string(0x15C - 0x071, '\0'), bytes_of(id, 0x071, 0x15C - 0x071));

    PeopleHandles files;
    ASSERT_EQ(0, open_people(dir(), &files));
    ASSERT_EQ(0, lock_people(LOCK_XB, files, true));
    ASSERT_EQ(0, first_key(files.id));
    ASSERT_EQ(0, lock_people(UNLOCK_XB, files, true));
    if (renumbering.other_process) {
      const int32_t func = renumbering.func;
      ASSERT_TRUE(in_other_process(
          [func](const PeopleHandles& theirs) { return handle_call(func, theirs.data) == 0; }));
    } else {
      ASSERT_EQ(0, handle_call(renumbering.func, files.data));
    }
    EXPECT_EQ(le32(1), bytes_of(data, 16, 4)) << "the table counts its renumbering";

    // The next use under a lock reports both indexes; nothing is changed.
    ASSERT_EQ(0, lock_people(LOCK_XB, files, true));
    EXPECT_EQ(TX_INDEX_STALE, first_key(files.id));
    EXPECT_EQ(TX_INDEX_STALE, first_key(files.name));
    EXPECT_EQ(TX_INDEX_STALE, insert_person(files, kRows + 1));
    EXPECT_NE(std::string::npos, check_report(files.name).find("packed"));
    ASSERT_EQ(0, lock_people(UNLOCK_XB, files, true));

    // REINDEX_XB makes an index current again, ZAP_INDEX_XB an empty one.
    ASSERT_EQ(0, lock_people(LOCK_XB, files, false));
    auto rebuild = make_pack<AccessPack>(REINDEX_XB);
    rebuild.handle = files.id;
    ASSERT_EQ(0, call(rebuild));
    ASSERT_EQ(0, handle_call(ZAP_INDEX_XB, files.name));
    EXPECT_EQ(TX_INDEX_EMPTY, first_key(files.name));
    ASSERT_EQ(0, reindex_people(files));
    ASSERT_EQ(0, lock_people(UNLOCK_XB, files, false));
    EXPECT_EQ("", people_consistency(files));
    ASSERT_EQ(0, close_people(files));

    EXPECT_EQ(le32(1), bytes_of(id, 0x074, 4)) << "the rebuilt index keeps the table's count";
    uint32_t reported = 0;
    ASSERT_EQ(0, open_people(dir(), &files, &reported));
    EXPECT_EQ(0u, reported);
    EXPECT_EQ("", people_consistency(files));
    ASSERT_EQ(0, close_people(files));
  }
}

// The other way round: an index file is judged by the table it is opened
// with. One rebuilt after a pack is reported with a table never packed; one
// never rebuilt after a pack (its bytes all zero) fits such a table.
TEST_F(StaleIndexTest, AnIndexOpenedWithAnotherTableIsJudgedByThatTablesPacks) {
  make_table();
  const std::string data = people_data(dir()), id = people_id_index(dir());
  const std::string never_packed = read_file_bytes(data);
  const std::string old_index = read_file_bytes(id);
  PeopleHandles files;
  ASSERT_EQ(0, open_people(dir(), &files));
  ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, files.data));
  ASSERT_EQ(0, reindex_people(files));
  ASSERT_EQ(0, close_people(files));

  ASSERT_TRUE(write_file_bytes(data, never_packed));
  uint32_t reported = 0;
  ASSERT_EQ(0, open_people(dir(), &files, &reported));
  EXPECT_EQ(3u, reported) << "indexes of a packed table used with one never packed";
  ASSERT_EQ(0, close_people(files));

  ASSERT_TRUE(write_file_bytes(id, old_index));
  ASSERT_EQ(0, open_people(dir(), &files, &reported));
  EXPECT_EQ(2u, reported) << "only the rebuilt name index is out of step";
  EXPECT_EQ(0, first_key(files.id));
  ASSERT_EQ(0, close_people(files));
}

}  // namespace
}  // namespace tarvex::test
