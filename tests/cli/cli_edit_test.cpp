// Changing records with set, delete and undelete (the named indexes kept in
// step, or nothing changed), pack of a table with nothing to remove, and
// --wait against a lock that another process holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

// Each test edits a freshly built sample, so the deletions and changes of one test do not leak
// into another.
class CliEditTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    make_sample("emp", sample_rows());
  }
  // One string holding the table and both indexes, so a single comparison shows whether a command
  // touched any of them. The memo file is not included.
  std::string files() const {
    return read_file_bytes(path("emp.dbf")) + read_file_bytes(path("emp_ssn.ix3")) +
           read_file_bytes(path("emp_name.ix3"));
  }
  // Checks each index against the table. Exit 0 means its keys still match the records after an
  // edit.
  void expect_indexes_sound() {
    for (const char* index : {"emp_ssn.ix3", "emp_name.ix3"}) {
      CliRun check = run_cli({"check", index, "--data", "emp.dbf"});
      EXPECT_EQ(0, check.exit_code) << index << "\n" << check.out << check.err;
    }
  }
};

TEST_F(CliEditTest, SetChangesFieldsAndKeepsNamedIndexesInStep) {
  // Field names are given in mixed case, and the comma inside "Quinn, Ann" stays part of the value
  // because each assignment is a separate argument.
  CliRun set = run_cli({"set", "emp.dbf", "2", "name=Quinn, Ann", "SALARY=123.4", "ssn=555339999",
                        "--index", "emp_ssn.ix3", "--index", "emp_name.ix3"});
  ASSERT_EQ(0, set.exit_code) << set.err;
  EXPECT_EQ("emp.dbf: record 2 changed\n", set.out);
  expect_indexes_sound();
  CliRun found = run_cli({"dump", "emp.dbf", "--csv", "--fields", "NAME,SALARY", "--index",
                          "emp_ssn.ix3", "--key", "555339999"});
  // Looking up the new SSN through the index finds record 2, and the salary 123.4 comes back with
  // the field's two decimals as 123.40.
  EXPECT_EQ("deleted,NAME,SALARY\r\n,\"Quinn, Ann\",123.40\r\n", found.out);
  // The key is written in capitals yet matches the stored "Quinn, Ann", so the name index is
  // searched by the upper-cased name.
  EXPECT_EQ("1\n",
            run_cli({"count", "emp.dbf", "--index", "emp_name.ix3", "--key", "QUINN, ANN"}).out);
}

TEST_F(CliEditTest, RefusedChangesLeaveEveryFileAsItWas) {
  // Every refused command below must leave the table and both indexes byte for byte as they were.
  const std::string before = files();
  // Exit status 2 marks arguments that cannot be parsed at all ('0', 'x'). Status 1 marks
  // well-formed requests the table cannot take, such as 21 bytes for a 20-byte field or 1234567.50
  // (10 characters) for a 9-character field.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"set", "emp.dbf", "2", "NAME=" + std::string(21, 'x')},
       1,
       "field NAME: the text needs 21 bytes in code page ISO-8859-1, the field holds 20"},
      {{"set", "emp.dbf", "2", "SALARY=1234567.5"},
       1,
       "field SALARY: 1234567.50 needs 10 characters, the field has 9"},
      {{"set", "emp.dbf", "2", "SALARY=lots"}, 1, "field SALARY: 'lots' is not a number"},
      {{"set", "emp.dbf", "2", "NOTES=hello"}, 1, "field NOTES: the value is not a memo block number"},
      {{"set", "emp.dbf", "2", "WAGE=1"}, 1, "the table has no field 'WAGE'"},
      {{"set", "emp.dbf", "2", "NAME"}, 1, "'NAME' is not FIELD=VALUE"},
      {{"set", "emp.dbf", "9", "NAME=x"}, 1, "there is no record 9 (the table has 5 records)"},
      {{"set", "emp.dbf", "0", "NAME=x"}, 2, "'0' is not a record number"},
      // The second key is stored already: UPDATE_XB undoes the first.
      {{"set", "emp.dbf", "2", "NAME=Ann", "SSN=555331111", "--index", "emp_name.ix3", "--index",
        "emp_ssn.ix3"},
       1,
       "would get a key another record has"},
      {{"delete", "emp.dbf", "1", "6"}, 1, "there is no record 6"},
      {{"delete", "emp.dbf", "x"}, 2, "'x' is not a record number"},
      {{"delete", "emp.dbf", "1", "--index", "other.ix3"}, 1, "other.ix3"},
  };
  for (const auto& c : cases) {
    CliRun run = run_cli(c.args);
    EXPECT_EQ(c.exit_code, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
    // Comparing after every case catches a partial write even when the command reported the right
    // error.
    EXPECT_TRUE(before == files()) << c.message;
  }
}

TEST_F(CliEditTest, DeleteAndUndeleteMarkRecords) {
  // In the sample only record 3 is deleted. So deleting records 1 and 3 marks one new record, the
  // count of deleted records becomes 2, and undeleting 3, 1 and 2 clears two records and finds
  // record 2 already undeleted.
  CliRun del = run_cli({"delete", "emp.dbf", "1", "3", "--index", "emp_ssn.ix3"});
  ASSERT_EQ(0, del.exit_code) << del.err;
  EXPECT_EQ("emp.dbf: 1 record deleted, 1 record already so\n", del.out);
  EXPECT_EQ("2\n", run_cli({"count", "emp.dbf", "--deleted", "only"}).out);
  CliRun only = run_cli({"dump", "emp.dbf", "--deleted", "only", "--fields", "SSN", "--csv"});
  EXPECT_EQ("deleted,SSN\r\n*,555331111\r\n*,555333333\r\n", only.out);
  CliRun undel = run_cli({"undelete", "emp.dbf", "3", "1", "2"});
  ASSERT_EQ(0, undel.exit_code) << undel.err;
  EXPECT_EQ("emp.dbf: 2 records undeleted, 1 record already so\n", undel.out);
  EXPECT_EQ("5\n", run_cli({"count", "emp.dbf"}).out);
  expect_indexes_sound();
}

TEST_F(CliEditTest, PackWithNothingToRemoveChangesNothing) {
  // Undeleting record 3 leaves no deleted record, so pack has nothing to remove.
  ASSERT_EQ(0, run_cli({"undelete", "emp.dbf", "3"}).exit_code);
  // An old date in the header shows any rewrite of it.
  patch_file("emp.dbf", 1, std::string("\x63\x01\x01", 3));
  const std::string before = read_file_bytes(path("emp.dbf"));
  CliRun pack = run_cli({"pack", "emp.dbf"});
  EXPECT_EQ(0, pack.exit_code) << pack.err;
  EXPECT_HAS(pack.out, "nothing to pack: no record is deleted; the file was not changed");
  EXPECT_TRUE(before == read_file_bytes(path("emp.dbf")));
}

// A child process holds an exclusive lock on the table for a while, then
// ends (which releases it).
class LockHolder {
 public:
  LockHolder(const std::string& table, int hold_ms) {
    // The pipe tells the parent whether the lock was taken. If the pipe cannot be made, no child
    // starts and locked() stays false.
    int ready[2];
    if (pipe(ready) != 0) return;
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      char byte = '!';
      // The byte stays '!' unless both the open and the lock succeed, in which case it becomes
      // 'L'.
      if (exit_engine() == 0 && init_engine() == 0) {
        auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
        open.file_name = table.c_str();
        open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
        auto lock = make_pack<LockPack>(LOCK_DATA_XB);
        if (call(open) == 0) {
          lock.handle = open.handle;
          if (call(lock) == 0) byte = 'L';
        }
      }
      (void)!write(ready[1], &byte, 1);
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      // _exit ends the child without running the test framework's exit handlers, and the lock ends
      // with the process.
      _exit(0);
    }
    // With its own write end closed, the parent's read returns 0 if the child dies before writing,
    // and locked_ then stays false.
    close(ready[1]);
    char byte = 0;
    locked_ = read(ready[0], &byte, 1) == 1 && byte == 'L';
    close(ready[0]);
  }
  ~LockHolder() {
    // Waiting here means each holder, and so its lock, is gone before the next command starts.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(CliEditTest, WaitOutlastsALockHeldByAnotherProcess) {
  const std::string held = "another process holds a lock on the table";
  write_text("more.csv", "SSN\n555339999\n");
  const std::vector<std::vector<std::string>> commands = {
      {"dump", "emp.dbf"},
      {"count", "emp.dbf"},
      {"set", "emp.dbf", "2", "NAME=Ortega"},
      {"delete", "emp.dbf", "4"},
      {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
      {"reindex", "emp_ssn.ix3", "--data", "emp.dbf"},
      {"index", "new.ix3", "--data", "emp.dbf", "--key", "SSN"},
      {"import", "more.csv", "--into", "emp.dbf", "--append"},
      {"pack", "emp.dbf"},  // last: it moves records under the indexes
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // A new holder for each command holds the lock for 1.5 seconds, enough for the first run to
    // fail at once while the 30-second wait outlasts it.
    LockHolder holder(path("emp.dbf"), 1500);
    ASSERT_TRUE(holder.locked());
    CliRun at_once = run_cli(command);
    EXPECT_EQ(1, at_once.exit_code);
    EXPECT_HAS(at_once.err, "another process holds a lock on the");
    EXPECT_HAS(at_once.err, "--wait SECONDS");
    std::vector<std::string> waiting = command;
    waiting.insert(waiting.end(), {"--wait", "30"});
    CliRun waited = run_cli(waiting);
    EXPECT_EQ(0, waited.exit_code) << waited.err;
  }
  // The holder lives only inside the lambda, so its lock is released, and the child reaped, right
  // after the 0.2-second dump returns.
  CliRun short_wait = [&] {
    LockHolder holder(path("emp.dbf"), 1500);
    return run_cli({"dump", "emp.dbf", "--wait", "0.2"});
  }();
  // A dump only reads, so the message says the lock blocked reading, and it names the wait that
  // ran out.
  EXPECT_HAS(short_wait.err, held + " for reading and still held it after 0.2 seconds");
}

}  // namespace
}  // namespace tarvex::test
