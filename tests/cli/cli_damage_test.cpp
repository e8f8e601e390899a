// Every command on damaged files: the damage is reported, with the status
// and its name where the engine gave one, and the program ends with exit
// status 1; it never crashes, hangs or reads past a buffer (the suite also
// runs under AddressSanitizer, and run_cli fails on a sanitizer report).
#include <functional>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

// The header length follows the DBF layout: a 32-byte file header, one 32-byte descriptor per
// field and a one-byte terminator, so 32 + 4 × 32 + 1 = 161.
constexpr long kHeaderLength = 161;  // the sample table: 4 fields
// The record length adds up from the sample table's layout: a one-byte deletion flag, SSN (9 bytes
// at record offset 1), NAME (20), NOTES (10 bytes at offset 30, where the memo-number case patches
// record 1) and SALARY (9). That gives 1 + 9 + 20 + 10 + 9 = 49. With five records the whole file
// is 161 + 5 × 49 = 406 bytes, the figure the info case reports.
constexpr long kRecordLength = 49;

// Each test starts from the sample set "emp": the table emp.dbf, its memo file emp.dbt and the
// indexes emp_ssn.ix3 and emp_name.ix3, the four files the case loop below replaces.
class CliDamageTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    make_sample("emp", sample_rows());
  }
};

// One command run against one kind of damage. Several cases share a name and a damage so that each
// command's own report of that damage is checked.
struct DamageCase {
  const char* name;
  // Takes the fixture so the damage can use its file helpers (cut_file, patch_file, path) on the
  // files in the test directory.
  std::function<void(CliDamageTest&)> damage;
  std::vector<std::string> args;
  // A substring expected on stderr together with exit status 1. An empty message instead means the
  // command must succeed and leave an index that check accepts.
  const char* message;
};

TEST_F(CliDamageTest, EveryCommandReportsTheDamage) {
  // The byte patches use the DBF header fields: the record count at offset 4, the header length at
  // 8 and the record length at 10. The cut at 161 + 2 × 49 + 20 = 279 lands 20 bytes into record
  // 3, which starts at 259. Since the table holds five records, record 6 is the first one a huge
  // record count sends the dump past the end of the file.
  const std::vector<DamageCase> cases = {
      {"data file cut inside record 3",
       [](CliDamageTest& t) { t.cut_file("emp.dbf", kHeaderLength + 2 * kRecordLength + 20); },
       {"info", "emp.dbf"},
       "damaged: the file ends before its last record (279 of 406 bytes)"},
      {"data file cut inside record 3",
       [](CliDamageTest& t) { t.cut_file("emp.dbf", kHeaderLength + 2 * kRecordLength + 20); },
       {"dump", "emp.dbf"},
       "record 3 cannot be read: status 38 TX_SHORT_READ"},
      {"data file cut inside record 3",
       [](CliDamageTest& t) { t.cut_file("emp.dbf", kHeaderLength + 2 * kRecordLength + 20); },
       {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
       "record 3 cannot be read: status 38"},
      {"data file cut inside record 3",
       [](CliDamageTest& t) { t.cut_file("emp.dbf", kHeaderLength + 2 * kRecordLength + 20); },
       {"pack", "emp.dbf"},
       "the pack failed: status 38"},
      {"record count far beyond the file",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 4, le32(0x7FFFFFF0)); },
       {"dump", "emp.dbf", "--csv"},
       "record 6 cannot be read: status 38"},
      {"empty data file",
       [](CliDamageTest& t) { t.cut_file("emp.dbf", 0); },
       {"info", "emp.dbf"},
       "emp.dbf: not a DBF table, DBT memo file or IX3 index: this is an empty file (0 bytes)"},
      {"header length of 16 fields over 4 descriptors",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 8, std::string("\x21\x02", 2)); },
       {"info", "emp.dbf"},
       "cannot open the data file: its header is damaged or it is not a DBF table (tarvex info "
       "emp.dbf says more): status 38"},
      {"header length of 3 fields",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 8, std::string("\x81\x00", 2)); },
       {"dump", "emp.dbf"},
       "(tarvex info emp.dbf says more): status 8605 TX_BAD_FIELD_COUNT"},
      {"record length 0",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 10, std::string("\x00\x00", 2)); },
       {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
       "cannot open the data file: its header is damaged or it is not a DBF table (tarvex info "
       "emp.dbf says more): status 8606"},
      {"memo file cut below the block its header points to",
       [](CliDamageTest& t) { t.cut_file("emp.dbt", 1024); },
       {"info", "emp.dbt"},
       "the file was cut short and memos past its end are lost"},
      {"memo file missing",
       [](CliDamageTest& t) { std::remove(t.path("emp.dbt").c_str()); },
       {"dump", "emp.dbf", "--csv"},
       "the memo file could not be opened; memo fields are shown as stored: status 8701"},
      {"memo block marker overwritten",
       [](CliDamageTest& t) { t.patch_file("emp.dbt", 512, le32(0x12345678)); },
       {"dump", "emp.dbf"},
       "record 1, field NOTES: memo 1 cannot be read: status 8704 TX_NOT_MEMO_BLOCK"},
      {"memo file cut after its header",
       [](CliDamageTest& t) { t.cut_file("emp.dbt", 100); },
       {"dump", "emp.dbf", "--csv"},
       "memo 1 cannot be read: status 38"},
      {"memo number that is not a number",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", kHeaderLength + 30, "12ab567890"); },
       {"dump", "emp.dbf"},
       "record 1, field NOTES: not a memo block number ('12ab567890')"},
      {"memo free chain pointing at a memo",
       [](CliDamageTest& t) { t.patch_file("emp.dbt", 0, le32(1)); },
       {"info", "emp.dbt"},
       "damaged: the free chain points at memo 1: status 8707 TX_MEMO_CHAIN_IN_USE"},
      {"memo header cut short",
       [](CliDamageTest& t) { t.cut_file("emp.dbt", 10); },
       {"info", "emp.dbt"},
       "not a memo file: 10 bytes, shorter than the 24-byte header"},
      {"index cut after its header",
       [](CliDamageTest& t) { t.cut_file("emp_ssn.ix3", 1024); },
       {"info", "emp_ssn.ix3"},
       "damaged: the file ends before its last node (1024 of 1536 bytes)"},
      {"index cut after its header",
       [](CliDamageTest& t) { t.cut_file("emp_ssn.ix3", 1024); },
       {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
       "the index is damaged: root node 1 lies outside the file: status 8522"},
      {"index cut after its header",
       [](CliDamageTest& t) { t.cut_file("emp_ssn.ix3", 1024); },
       {"dump", "emp.dbf", "--index", "emp_ssn.ix3"},
       "the walk through the keys failed: status 38"},
      {"index key count wrong",
       [](CliDamageTest& t) { t.patch_file("emp_ssn.ix3", 12, le32(99)); },
       {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
       "the header counts 99 keys, the tree holds 5"},
      {"index node with too many entries",
       [](CliDamageTest& t) { t.patch_file("emp_ssn.ix3", 1024, std::string(1, '\xC8')); },
       {"dump", "emp.dbf", "--index", "emp_ssn.ix3"},
       "status 8522 TX_NOT_INDEX_FILE"},
      {"index node with too many entries",
       [](CliDamageTest& t) { t.patch_file("emp_ssn.ix3", 1024, std::string(1, '\xC8')); },
       {"reindex", "emp_ssn.ix3", "--data", "emp.dbf"},
       ""},
      {"a data file given as the index",
       [](CliDamageTest&) {},
       {"check", "emp.dbf", "--data", "emp.dbf"},
       "emp.dbf: not an IX3 index: this is a DBF table; name it as the table"},
      {"a data file given as the index",
       [](CliDamageTest&) {},
       {"info", "emp.dbt.copy"},
       "cannot open the file: status 2 ENOENT"},
  };
  for (const DamageCase& c : cases) {
    // Names both the case and the command, because cases with the same name differ only in their
    // arguments.
    SCOPED_TRACE(std::string(c.name) + ": tarvex " + c.args[0]);
    // Earlier cases cut, patch or delete the emp files, and reindex rewrites an index. Building a
    // new set under another name and moving it over emp gives each case undamaged files, including
    // an emp.dbt again after the "memo file missing" case removed it.
    make_sample("fresh", sample_rows());  // the damage is done to a fresh copy each time
    for (const char* suffix : {".dbf", ".dbt", "_ssn.ix3", "_name.ix3"}) {
      std::remove(path(std::string("emp") + suffix).c_str());
      std::rename(path(std::string("fresh") + suffix).c_str(),
                  path(std::string("emp") + suffix).c_str());
    }
    // The damage comes after the fresh files are in place, so it only ever touches the copy this
    // case uses.
    c.damage(*this);
    CliRun run = run_cli(c.args);
    // Only the reindex case has an empty message: the command must exit 0, and a check of the
    // rebuilt index must then pass as well.
    if (std::string(c.message).empty()) {
      // The rebuild mends what was damaged: REINDEX_XB rewrites every node.
      EXPECT_EQ(0, run.exit_code) << run.err;
      EXPECT_EQ(0, run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"}).exit_code);
      continue;
    }
    // On failure both streams are printed, so a crash or a wrong message shows what the program
    // actually wrote.
    EXPECT_EQ(1, run.exit_code) << run.out << run.err;
    // EXPECT_HAS checks for a substring, which is why some messages are only the tail of the full
    // line, such as the one starting "(tarvex info emp.dbf says more)".
    EXPECT_HAS(run.err, c.message);
  }
}

// Files that are not what a command needs are named for what they are, in
// plain words, with what to do instead; exit status 1.
TEST_F(CliDamageTest, ForeignFilesAreNamedForWhatTheyAre) {
  // CSV text under a .dbf name, which must be recognised as text rather than reported as a damaged
  // table.
  write_text("text.dbf", "name,city\nAda,Oslo\n");
  // The data starts with the PNG signature and is followed by 3000 bytes. From byte 16 on they are
  // filled by a fixed formula, so the noise is the same on every run; for example byte 16 is (16 ×
  // 7919 + 13) mod 251 = 213. Bytes 8 to 15 stay zero.
  std::string noise = "\x89PNG\r\n\x1A\n" + std::string(3000, '\0');
  for (size_t i = 16; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  write_text("noise.dbf", noise);
  // Adds a directory and a FIFO with table names, and an extensionless copy of the memo file for
  // the last check. A command that opened the FIFO for reading without first checking the file
  // type could block, so these cases also guard against hangs.
  ASSERT_EQ(0, shell("mkdir folder.dbf && mkfifo pipe.dbf && cp emp.dbt notes"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"info", "text.dbf"},
       1,
       "text.dbf: not a DBF table, DBT memo file or IX3 index: this is a text file; to make a "
       "table from CSV text use tarvex import"},
      {{"dump", "text.dbf"}, 1, "text.dbf: not a DBF table: this is a text file"},
      {{"dump", "noise.dbf"},
       1,
       "noise.dbf: cannot open the data file: its header is damaged or it is not a DBF table"},
      {{"info", "folder.dbf"}, 1, "folder.dbf: this is a directory, not a file"},
      {{"dump", "pipe.dbf"}, 1, "pipe.dbf: this is not a regular file (a FIFO, socket or device)"},
      {{"check", "pipe.dbf"}, 1, "pipe.dbf: this is not a regular file"},
      {{"dump", "emp_ssn.ix3"},
       1,
       "emp_ssn.ix3: not a DBF table: this is an IX3 index; name it as the index"},
      {{"dump", "emp.dbt"},
       1,
       "emp.dbt: not a DBF table: this is a DBT memo file; name the .dbf table beside it"},
      {{"info", "missing.dbf"}, 1, "missing.dbf: cannot open the file: status 2"},
  };
  // Every case expects exit status 1 together with a message naming the file for what it is.
  for (const Case& c : cases) {
    SCOPED_TRACE("tarvex " + c.args[0] + " " + c.args[1]);
    CliRun run = run_cli(c.args);
    EXPECT_EQ(c.exit_code, run.exit_code) << run.out << run.err;
    EXPECT_HAS(run.err, c.message);
  }
  // A memo file without an extension is told from its bytes.
  CliRun memo = run_cli({"info", "notes"});
  // The copy has no extension, so it can only be identified from its content. Its info must
  // succeed on stdout.
  EXPECT_EQ(0, memo.exit_code) << memo.err;
  EXPECT_HAS(memo.out, "notes: memo file");
}

// check without a table checks the structure; an index whose key does not
// fit the table is named as another table's, and reindex leaves it alone
// unless forced.
TEST_F(CliDamageTest, IndexesOfAnotherTable) {
  // Without --data only the index structure is checked: this passes with exit 0 and a hint that
  // naming the table checks more.
  CliRun alone = run_cli({"check", "emp_ssn.ix3"});
  EXPECT_EQ(0, alone.exit_code) << alone.err;
  EXPECT_HAS(alone.out, "structure: sound");
  EXPECT_HAS(alone.out, "name the table with --data");

  // cities.dbf has no SSN field at all. moved.dbf has SSN only after a TAG field, so it does not
  // sit at record offset 1 where the index expects its key.
  write_text("cities.csv", "CITY\nOslo\n");
  write_text("moved.csv", "TAG,SSN\nx,123456789\n");
  ASSERT_EQ(0, run_cli({"import", "cities.csv", "--into", "cities.dbf"}).exit_code);
  ASSERT_EQ(0, run_cli({"import", "moved.csv", "--into", "moved.dbf"}).exit_code);
  CliRun check = run_cli({"check", "emp_ssn.ix3", "--data", "cities.dbf"});
  EXPECT_EQ(1, check.exit_code);
  EXPECT_HAS(check.err, "names the field SSN, which cities.dbf does not have");
  // The fix for this mismatch is naming the right table, so the error must not suggest a reindex.
  EXPECT_LACKS(check.err, "tarvex reindex");

  // A byte snapshot, so the refused reindex can be shown to have left the index untouched.
  const std::string before = read_file_bytes(path("emp_ssn.ix3"));
  CliRun refused = run_cli({"reindex", "emp_ssn.ix3", "--data", "moved.dbf"});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_HAS(
      refused.err,
      "key part 1 of the index (C, 9 bytes at record offset 1) matches no field of moved.dbf");
  EXPECT_HAS(refused.err, "nothing was changed");
  EXPECT_TRUE(before == read_file_bytes(path("emp_ssn.ix3")));
  // With --force the index is rebuilt from moved.dbf, and a check against that table then passes.
  CliRun forced = run_cli({"reindex", "emp_ssn.ix3", "--data", "moved.dbf", "--force"});
  EXPECT_EQ(0, forced.exit_code) << forced.err;
  EXPECT_EQ(0, run_cli({"check", "emp_ssn.ix3", "--data", "moved.dbf"}).exit_code);
}

// A dump that meets an unreadable memo still prints every record.
TEST_F(CliDamageTest, DumpGoesOnPastAnUnreadableMemo) {
  // Offset 512 is where memo 1's block marker sits, the same place the "memo block marker
  // overwritten" case patches.
  patch_file("emp.dbt", 512, le32(0));
  CliRun run = run_cli({"dump", "emp.dbf", "--csv"});
  // The status is 1 because the memo damage is reported, yet the first row and the last row, with
  // its memo text "Short", are both printed.
  EXPECT_EQ(1, run.exit_code);
  EXPECT_HAS(run.out, ",555331111,\"Smith, Anne\",,51000.00\r\n");
  EXPECT_HAS(run.out, ",555330000,Zhang,Short,7.25\r\n");
}

}  // namespace
}  // namespace tarvex::test
