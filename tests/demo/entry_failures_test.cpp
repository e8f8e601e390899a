// Failures in entries 2 to 8: a directory stands where a file is to be
// created. Each prints its message with the status; an entry that could
// close what it had opened goes back to the menu, one that had nothing open
// ends the demonstration without the pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry_runs.h"
#include "program_runner.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

struct FailureCase {
  const char* in_the_way;  // a directory of this name
  std::string answers;     // the entry and its answers, up to its failure
  std::string printed;     // after the entry's title
  bool back_to_menu;
};

const std::string kInsertHeading =
    "INSERT_XB, an all-or-nothing transaction insert into up to\n"
    "256 files from a single call.\n\n";
const std::string kUpdateHeading =
    "UPDATE_XB, an all-or-nothing transaction update into up to\n"
    "256 files from a single call.\n\n";

class EntryFailuresTest : public tarvex::test::TempDirTest {};

TEST_F(EntryFailuresTest, AFileThatCannotBeCreatedIsReportedAndWhatWasOpenIsClosed) {
  const FailureCase cases[] = {
      {"$tq_ko.ix3", "2\n", "Failed index file create.  Err: 80\n", false},
      {"$tq_ins.ix3", "3\n", kInsertHeading + "Failed index file create.  Err: 80\n", true},
      {"$tq_upd.dbf", "4\n", kUpdateHeading + "Failed data file create.  Err: 80\n", false},
      {"$tq_jnns.ix3", "5\n",
       "\fEmployee-Department database using two data files & three index files\n\n"
       "Failed EMP NAME index file create.  Err: 80\n",
       true},
      {"$tq_memo.dbt", "6\n",
       "Memo file example (sort order is by SSN, not in memo number order)\n\n"
       "Failed EMP data file create.  Err: 80\n",
       false},
      {"$tq_lok2.ix3", "8\n",
       "(Self-running module)\n\n"
       "Creating one data file ... opening ... Done.\n"
       "Creating two index files ... Failed second index file create.  Err: 80\n"
       "\nUnlocking the database (exclusive locks) ... Done.\n\n"
       "Closing files ... Done.\n",
       true},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.in_the_way);
    ASSERT_TRUE(std::filesystem::create_directory(path(failure.in_the_way)));
    const int entry = failure.answers[0] - '0';
    const std::vector<EntryRun> runs =
        RunEntries(dir(), failure.answers + (failure.back_to_menu ? "\n0\n" : ""));
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(entry, runs[0].entry);
    EXPECT_EQ(Opening(entry) + failure.printed + (failure.back_to_menu ? kPauseAndEcho : ""),
              runs[0].text);
    std::filesystem::remove(path(failure.in_the_way));
  }
  // The data files were closed again, empty.
  EXPECT_EQ(0u, ReadDataFile(path("$tq_ins.dbf")).record_count);
  EXPECT_EQ(0u, ReadDataFile(path("$tq_jnem.dbf")).record_count);
  EXPECT_EQ(0u, ReadDataFile(path("$tq_lock.dbf")).record_count);
}

}  // namespace
}  // namespace tq9wdemo::test
