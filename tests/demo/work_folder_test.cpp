// Where the demo keeps its tables: the folder TARVEX_DEMO_DIR names, made
// when missing, whatever folder the program was started in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "program_runner.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

class WorkFolderTest : public tarvex::test::TempDirTest {};

// Sets TARVEX_DEMO_DIR for the runs of one scope; the tests' own setting
// (the start folder) comes back afterwards.
class DemoDirSetting {
 public:
  explicit DemoDirSetting(const std::string& folder) {
    setenv("TARVEX_DEMO_DIR", folder.c_str(), 1);
  }
  ~DemoDirSetting() { setenv("TARVEX_DEMO_DIR", ".", 1); }
};

TEST_F(WorkFolderTest, TablesGoToTheNamedFolderWhichIsMadeWhenMissing) {
  const std::string work = path("work/nested");
  PlainRun run;
  {
    DemoDirSetting setting(work);
    run = RunPlain(dir(), "8\n\n0\n");
  }
  EXPECT_EQ(0, run.exit_code) << run.output;
  EXPECT_TRUE(std::filesystem::exists(work + "/$tq_lock.dbf")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(path("$tq_lock.dbf")));
}

TEST_F(WorkFolderTest, AFolderThatCannotBeMadeIsReportedBeforeAnythingRuns) {
  ASSERT_EQ(0, std::system(("touch '" + path("plain-file") + "'").c_str()));
  PlainRun run;
  {
    DemoDirSetting setting(path("plain-file/work"));
    run = RunPlain(dir(), "0\n");
  }
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ("", run.output);  // the menu never appeared
}

}  // namespace
}  // namespace tq9wdemo::test
