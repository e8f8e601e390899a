// tarvex recover and what check says of a table whose writer died: a child
// process adds a row through INSERT_XB and ends without closing anything.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

// Runs the engine in a child process, so that the parent can go on testing the table and index the
// child left open.
class CliRecoverTest : public CliTest {
 protected:
  // A child adds one row (key in emp_ssn.ix3) and dies with the files open.
  void die_while_writing() {
    // The child ends with _exit rather than returning, so no destructor, atexit handler or test
    // teardown runs in it, and the files keep whatever state the insert left on disk.
    const pid_t pid = fork();
    if (pid == 0) {
      const int32_t data = open_data(path("emp.dbf"));
      const int32_t index = open_index(path("emp_ssn.ix3"), data);
      // Blank deletion flag, SSN 999999999, NAME filled with 20 'Z', and blanks for the remaining
      // fields.
      std::string record =
          " 999999999" + std::string(20, 'Z') + std::string(10, ' ') + std::string(9, ' ');
      uint8_t key[64] = {};
      auto insert = make_pack<AccessPack>(INSERT_XB);
      insert.handle = index;
      insert.record_buffer = record.data();
      insert.key_buffer = key;
      // Exit status 0 only if both handles are positive and the insert returned 0, so a setup
      // failure is reported here and not as a recovery fault.
      _exit(data > 0 && index > 0 && CallGate(&insert) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
};

TEST_F(CliRecoverTest, CheckNamesTheRecoveryAndRecoverRepairsTableAndIndexes) {
  make_sample("emp", sample_rows());
  const size_t rows = sample_rows().size();
  die_while_writing();

  CliRun check = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"});
  EXPECT_EQ(1, check.exit_code);
  EXPECT_HAS(check.out, "table: not closed cleanly");
  EXPECT_HAS(check.err, "tarvex recover emp.dbf emp_ssn.ix3");

  CliRun recover = run_cli({"recover", "emp.dbf", "emp_ssn.ix3", "emp_name.ix3"});
  EXPECT_EQ(0, recover.exit_code) << recover.err;
  // With the five sample rows, the inserted row is the sixth record, so the rebuilt SSN index must
  // hold six keys.
  EXPECT_HAS(recover.out, "1 row recovered past the old count of " + std::to_string(rows));
  EXPECT_HAS(recover.out, "memo file: free space worked out again");
  EXPECT_HAS(recover.out,
             "emp_ssn.ix3: was not closed cleanly; rebuilt: " + std::to_string(rows + 1) + " keys");
  EXPECT_HAS(recover.out, "emp_name.ix3: was closed cleanly; rebuilt");

  for (const char* index : {"emp_ssn.ix3", "emp_name.ix3"}) {
    check = run_cli({"check", index, "--data", "emp.dbf"});
    EXPECT_EQ(0, check.exit_code) << index << ": " << check.out << check.err;
  }
  recover = run_cli({"recover", "emp.dbf"});
  EXPECT_EQ(0, recover.exit_code);
  EXPECT_HAS(recover.out,
             "was closed cleanly: nothing to recover (" + std::to_string(rows + 1) + " records)");
  // With no arguments, recover fails with exit 2, the code the tool uses for a misused command
  // line.
  EXPECT_EQ(2, run_cli({"recover"}).exit_code);
}

}  // namespace
}  // namespace tarvex::test
