// Entry 8, the self-running lock scenario: every message in order, and the
// row it inserted under the locks, found in the data file and in both
// indexes once the program has ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry_runs.h"
#include "program_runner.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

using tarvex::test::call;
using tarvex::test::make_pack;

class LockEntryTest : public tarvex::test::EngineTest {
 protected:
  // The first key of an index over the entry's data file, with its record.
  std::string FirstKey(const std::string& index_file, int32_t data_handle, int32_t* record) {
    const std::string name = path(index_file);
    auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
    open.name = name.c_str();
    open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
    open.data_handle = data_handle;
    EXPECT_EQ(0, call(open));
    char key[68] = {};
    auto first = make_pack<AccessPack>(FIRST_KEY_XB);
    first.handle = open.handle;
    first.key_buffer = key;
    EXPECT_EQ(0, call(first));
    *record = first.record;
    auto next = first;
    next.func = NEXT_KEY_XB;
    EXPECT_EQ(TX_END_OF_INDEX, call(next)) << "one key only";
    auto close = make_pack<HandlePack>(CLOSE_INDEX_XB);
    close.handle = open.handle;
    EXPECT_EQ(0, call(close));
    return key;
  }
};

TEST_F(LockEntryTest, LocksInsertsOneRowUnlocksAndEndsWithDone) {
  const std::string kRun = Opening(8) +
                           "(Self-running module)\n\n"
                           "Creating one data file ... opening ... Done.\n"
                           "Creating two index files ... opening ... Done.\n\n"
                           "Locking the database (exclusive locks) ... Done.\n\n"
                           "INSERT_XB one item into database ... Done.\n"
                           "\n"
                           "Unlocking the database (exclusive locks) ... Done.\n\n"
                           "Closing files ... Done.\n" +
                           kPauseAndEcho;
  // Twice: the second run starts again from new files.
  const std::vector<EntryRun> runs = RunEntries(dir(), "8\n\n8\n\n0\n");
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(kRun, runs[0].text);
  EXPECT_EQ(kRun, runs[1].text);

  // The header written at the unlock counts the one row.
  const DataFile data = ReadDataFile(path("$tq_lock.dbf"));
  EXPECT_EQ(1u, data.record_count);
  EXPECT_EQ(std::string(" 000000001LockLastName\0\0\0\0LockFirstName\0\0\0"
                        "19950618XYZ\0\0\0",
                        56),
            data.Record(1));

  const std::string data_name = path("$tq_lock.dbf");
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = data_name.c_str();
  open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  ASSERT_EQ(0, call(open));
  int32_t record = 0;
  EXPECT_EQ("000000001", FirstKey("$tq_lok1.ix3", open.handle, &record));
  EXPECT_EQ(1, record);
  // Keys are stored as built; the collate table only orders them.
  EXPECT_EQ("Lock0001", FirstKey("$tq_lok2.ix3", open.handle, &record));
  EXPECT_EQ(1, record);
  auto close = make_pack<HandlePack>(CLOSE_DATA_XB);
  close.handle = open.handle;
  EXPECT_EQ(0, call(close));
}

}  // namespace
}  // namespace tq9wdemo::test
