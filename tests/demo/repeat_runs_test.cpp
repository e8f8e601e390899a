// Entries 2 to 8 each run twice in a row in one session, and the whole
// session again in a second program over the files the first one left:
// every run starts from new files, so every run prints the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_runs.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

class RepeatRunsTest : public tarvex::test::TempDirTest {};

TEST_F(RepeatRunsTest, EveryEntryPrintsTheSameOnEachRunAndInASecondSession) {
  // Each entry's answers with the pause after it; the random keys are drawn
  // with the default seed, so they repeat.
  const std::vector<std::string> answers = {
      "2\ny\n\n40\n\n", "3\ny\n\n40\n\n", "4\ny\n\n\n40\n\n", "5\n\n\n\n", "6\n\n",
      "7\n24\n\n",      "8\n\n",
  };
  std::string session;
  for (const std::string& entry : answers) session += entry + entry;
  session += "0\n";

  const std::vector<EntryRun> first = RunEntries(dir(), session);
  ASSERT_EQ(2 * answers.size(), first.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const EntryRun& run = first[2 * i];
    SCOPED_TRACE("entry " + std::to_string(run.entry));
    EXPECT_EQ(answers[i][0] - '0', run.entry);
    // Each run finishes without a failure message...
    EXPECT_EQ(std::string::npos, run.text.find("ailed")) << run.text;
    EXPECT_EQ(std::string::npos, run.text.find("Err")) << run.text;
    // ... and the one after it prints the same.
    EXPECT_EQ(run.text, first[2 * i + 1].text);
  }

  const std::vector<EntryRun> second = RunEntries(dir(), session);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(first[i].entry));
    EXPECT_EQ(first[i].text, second[i].text);
  }
}

}  // namespace
}  // namespace tq9wdemo::test
