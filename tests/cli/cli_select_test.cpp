// Choosing records with dump and count (fields, conditions, deleted
// records, keys looked up through an index, offset and limit), and making
// an index with tarvex index. Fixture: the sample table of five rows, the
// third deleted, with its SSN (unique) and UPPER(NAME) indexes.
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

// The record numbers dump --json printed, in order, as "1 2 3".
std::string record_numbers(const std::string& json_lines) {
  // Capture group 1 holds the digits of each record number.
  static const std::regex kRecord("\"record\": ([0-9]+)");
  std::string numbers;
  for (std::sregex_iterator it(json_lines.begin(), json_lines.end(), kRecord), end; it != end;
       ++it) {
    // The separator goes only between numbers, so output with no records yields "", which is what
    // the cases that expect no records compare against.
    numbers += (numbers.empty() ? "" : " ") + (*it)[1].str();
  }
  return numbers;
}

class CliSelectTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    make_sample("emp", sample_rows());
  }
  std::string dumped(std::vector<std::string> args) {
    // The case's own options come after these. Only the record numbers are compared, so the chosen
    // field just keeps the output short.
    args.insert(args.begin(), {"dump", "emp.dbf", "--json", "--fields", "SSN"});
    CliRun run = run_cli(args);
    EXPECT_EQ(0, run.exit_code) << run.err;
    return record_numbers(run.out);
  }
};

// Salaries 51000.00, 48250.50, 39999.99 (deleted), 100.00, 7.25.
TEST_F(CliSelectTest, DumpChoosesRecords) {
  // The expected orders follow from the sample rows. In SSN order the records run 5 1 2 3 4. The
  // condition "is deleted or ssn <> '555330000' and salary < 100" gives only 3 because AND binds
  // tighter than OR: record 5 fails the SSN test and every other record has a salary of at least
  // 100. Offset and limit apply after the choosing, so with deleted records excluded the SSN order
  // 5 1 2 4 less one gives "1 2". On emp_name.ix3, from "O" with SALARY > 1000 runs ORTIZ, SMITH,
  // ANNE, SMITH, BOB and drops ZHANG at 7.25.
  const struct {
    std::vector<std::string> args;
    const char* records;
  } cases[] = {
      {{}, "1 2 3 4 5"},
      {{"--deleted", "exclude"}, "1 2 4 5"},
      {{"--deleted", "only"}, "3"},
      {{"--where", "SALARY > 40000"}, "1 2"},  // as text, 7.25 would pass
      {{"--where", "salary <= 7.25 or NAME like '_rtiz'"}, "2 5"},
      {{"--where", "name LIKE 'smith%'"}, "3"},
      {{"--where", "NAME = 'Lee'"}, "4"},
      {{"--where", "NOT (SALARY >= 100 AND SALARY < 50000) AND IS NOT DELETED"}, "1 5"},
      {{"--where", "is deleted or ssn <> '555330000' and salary < 100"}, "3"},
      {{"--offset", "1", "--limit", "2"}, "2 3"},
      {{"--limit", "0"}, ""},
      {{"--index", "emp_ssn.ix3"}, "5 1 2 3 4"},
      {{"--index", "emp_ssn.ix3", "--key", "555332222"}, "2"},
      {{"--index", "emp_ssn.ix3", "--key", "999999999"}, ""},
      {{"--index", "emp_ssn.ix3", "--from", "555331111", "--to", "555333333"}, "1 2 3"},
      {{"--index", "emp_ssn.ix3", "--from", "555331112"}, "2 3 4"},
      {{"--index", "emp_ssn.ix3", "--to", "5553311"}, "5"},
      {{"--index", "emp_ssn.ix3", "--deleted", "exclude", "--offset", "1", "--limit", "2"}, "1 2"},
      // The key is built from the value by the index's own expression.
      {{"--index", "emp_name.ix3", "--key", "smith, anne"}, "1"},
      {{"--index", "emp_name.ix3", "--from", "S"}, "1 3 5"},
      {{"--index", "emp_name.ix3", "--from", "O", "--where", "SALARY > 1000"}, "2 1 3"},
  };
  // The trace names each case's arguments, since one loop checks them all.
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(c.records, dumped(c.args));
  }
  CliRun text = run_cli({"dump", "emp.dbf", "--fields", "salary,ssn", "--limit", "1"});
  // Plain text shows the fields in the order they were asked for, under their stored upper-case
  // names, after the record number and deletion columns.
  EXPECT_EQ("#  del  SALARY     SSN\n1       51000.00   555331111\n", text.out);
}

// Unlike dump, count leaves deleted records out unless --deleted include is given, so the same
// selection can give different totals.
TEST_F(CliSelectTest, CountChoosesAsDumpDoes) {
  const struct {
    std::vector<std::string> args;
    const char* count;
  } cases[] = {
      {{}, "4\n"},  // deleted records are not counted by default
      {{"--deleted", "include"}, "5\n"},
      {{"--where", "SALARY > 40000"}, "2\n"},
      {{"--index", "emp_name.ix3", "--from", "S", "--deleted", "include"}, "3\n"},
      {{"--index", "emp_ssn.ix3", "--key", "555333333"}, "0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"count", "emp.dbf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = run_cli(args);
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(c.count, run.out) << args.size();
  }
}

// Exit 1 marks a fault found against the table or the condition, exit 2 a misused option. Every
// case runs under both commands, so they must parse and report alike.
TEST_F(CliSelectTest, SelectionErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"--fields", "SSN,NOPE"}, 1, "emp.dbf: --fields: the table has no field 'NOPE'"},
      {{"--where", "SALARY > 'abc'"}, 1, "'abc' is not a number for field SALARY"},
      {{"--where", "NAME = "}, 1, "the condition ends too early"},
      {{"--where", "NAME = 'x"}, 1, "has no closing quote"},
      {{"--where", "NAME = Lee"}, 1, "text must be quoted"},
      {{"--where", "(NAME = 'x'"}, 1, "a ')' is missing"},
      {{"--where", "WAGE > 1"}, 1, "the table has no field WAGE"},
      {{"--where", "NAME ~ 'x'"}, 1, "unexpected character '~'"},
      {{"--index", "emp_ssn.ix3", "--key", "5553322221"},
       1,
       "--key: field SSN: the text needs 10 bytes in code page ISO-8859-1, the field holds 9"},
      {{"--key", "1"}, 2, "name it with --index"},
      {{"--index", "emp_ssn.ix3", "--key", "1", "--to", "2"}, 2, "--key cannot be used with"},
      {{"--deleted", "some"}, 2, "--deleted takes include, exclude or only"},
      {{"--limit", "-1"}, 2, "--limit takes a number of records"},
      {{"--wait", "soon"}, 2, "--wait takes a number of seconds"},
  };
  for (const char* command : {"dump", "count"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {command, "emp.dbf"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      CliRun run = run_cli(args);
      EXPECT_EQ(c.exit_code, run.exit_code) << command << ": " << c.message;
      EXPECT_HAS(run.err, c.message);
    }
  }
}

TEST_F(CliSelectTest, IndexMakesAnIndexOrRefusesLeavingNothing) {
  // All five records, the deleted one too, go into the index, so --unique passes only because no
  // two salaries are the same.
  CliRun made = run_cli({"index", "sal.ix3", "--data", "emp.dbf", "--key", "SALARY", "--unique"});
  ASSERT_EQ(0, made.exit_code) << made.err;
  EXPECT_EQ("sal.ix3: made from emp.dbf, key SALARY: 5 keys from 5 records\n", made.out);
  EXPECT_EQ(0, run_cli({"check", "sal.ix3", "--data", "emp.dbf"}).exit_code);
  // The keys are the salaries as right-aligned text, so "     7.25" < "   100.00" < " 39999.99" <
  // " 48250.50" < " 51000.00" gives records 5 4 3 2 1.
  EXPECT_EQ("5 4 3 2 1", dumped({"--index", "sal.ix3"}));  // right-aligned numbers as text
  EXPECT_EQ("4", dumped({"--index", "sal.ix3", "--key", "100"}));

  ASSERT_EQ(0, run_cli({"index", "down.ix3", "--data", "emp.dbf", "--key", "UPPER(NAME)",
                        "--descending", "--sort", "1"})
                   .exit_code);
  // Descending by UPPER(NAME): ZHANG, SMITH, BOB, SMITH, ANNE, ORTIZ, LEE.
  EXPECT_EQ("5 3 1 2 4", dumped({"--index", "down.ix3"}));
  // In a descending index, --from and --to follow index order, so the range runs down from SMITH,
  // BOB; ORTIZ sorts above "O", which is why it is included.
  EXPECT_EQ("3 1 2", dumped({"--index", "down.ix3", "--from", "SMITH, BOB", "--to", "O"}));

  // For the 69-byte case, three 20-byte NAMEs plus the 9-byte SSN come to 69.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } refused[] = {
      {{"sal.ix3", "--key", "SSN"}, 1, "sal.ix3: the file exists"},
      {{"new.ix3", "--key", "WAGE"}, 1, "names a field that emp.dbf does not have"},
      {{"new.ix3", "--key", "UPPER(SUBSTR(NAME,1,5))", "--unique"},
       1,
       "have the same key, which --unique forbids"},
      {{"new.ix3", "--key", "NAME+NAME+NAME+SSN"}, 1, "the key is too long: 69 bytes"},
      {{"new.ix3", "--key", "SSN", "--sort", "9"}, 2, "--sort takes 1"},
      {{"new.ix3"}, 2, "--key is required"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"index"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --data is appended last, so every case names the table the same way.
    args.insert(args.end(), {"--data", "emp.dbf"});
    CliRun run = run_cli(args);
    EXPECT_EQ(c.exit_code, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
    // A refused index must leave no file behind, whatever the reason for refusing.
    EXPECT_FALSE(std::filesystem::exists(path("new.ix3"))) << c.message;
  }
}

// other.ix3 belongs to another table and junk.ix3 is no index, so neither may be listed for
// emp.dbf.
TEST_F(CliSelectTest, InfoListsTheIndexesBesideThatFitTheTable) {
  write_text("other.csv", "CODE\nx\n");
  ASSERT_EQ(0, run_cli({"import", "other.csv", "--into", "other.dbf"}).exit_code);
  ASSERT_EQ(0, run_cli({"index", "other.ix3", "--data", "other.dbf", "--key", "CODE"}).exit_code);
  write_text("junk.ix3", "not an index");
  CliRun info = run_cli({"info", "emp.dbf"});
  EXPECT_EQ(0, info.exit_code) << info.err;
  EXPECT_HAS(info.out,
             "  indexes          emp_name.ix3 (key UPPER(NAME)), emp_ssn.ix3 (key SSN)\n");
  CliRun json = run_cli({"info", "other.dbf", "--json"});
  EXPECT_HAS(json.out, "\"indexes\": [{\"file\": \"other.ix3\", \"key\": \"CODE\"}]");
}

// A cp1252 table (named by a .cpg) with date and logical fields: conditions
// compare decoded text, dates in time order and logicals as true/false.
TEST_F(CliSelectTest, WhereComparesTypedValues) {
  // Each record is the deletion flag plus 8 + 8 + 1 bytes, 18 in all, which is the length of each
  // row string below.
  FieldDescriptor fields[3] = {};
  const struct {
    const char* name;
    char type;
    uint8_t length;
  } layout[3] = {{"CITY", 'C', 8}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  for (int i = 0; i < 3; ++i) {
    std::strcpy(fields[i].name, layout[i].name);
    fields[i].type = layout[i].type;
    fields[i].length = layout[i].length;
  }
  const std::string table = path("t.dbf");
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = table.c_str();
  create.field_count = 3;
  create.fields = fields;
  create.version = 3;
  ASSERT_EQ(0, call(create));
  const int32_t handle = open_data(table);
  for (const char* row : {" Z\xFCrich  19991231T", " Zurich  20000101F", " Bern             "}) {
    std::string record = row;
    auto add = make_pack<AccessPack>(ADD_RECORD_XB);
    add.handle = handle;
    add.record_buffer = record.data();
    ASSERT_EQ(0, call(add));
  }
  // The rows are closed to disk before the tool, a separate process, opens the table.
  close_all();
  // With code page 1252, byte 0xFC decodes to ü, so the UTF-8 'Zürich' in a condition matches
  // record 1 and '_' in LIKE stands for that one decoded character.
  write_text("t.cpg", "1252");
  const struct {
    const char* where;
    const char* records;
  } cases[] = {
      {"CITY LIKE 'Z_rich'", "1 2"},
      {"CITY = 'Z\xC3\xBCrich'", "1"},
      {"BORN < '2000-01-01'", "1"},
      {"BORN >= 20000101", "2"},
      {"BORN <> '1999-12-31'", "2"},  // the blank date matches no comparison
      {"OK = TRUE", "1"},
      {"NOT OK = TRUE", "2 3"},
  };
  for (const auto& c : cases) {
    CliRun run = run_cli({"dump", "t.dbf", "--json", "--where", c.where});
    EXPECT_EQ(0, run.exit_code) << c.where << "\n" << run.err;
    EXPECT_EQ(c.records, record_numbers(run.out)) << c.where;
  }
  // Month 13 is rejected as a date, not compared as text.
  CliRun wrong = run_cli({"count", "t.dbf", "--where", "BORN = '1999-13'"});
  EXPECT_EQ(1, wrong.exit_code);
  EXPECT_HAS(wrong.err, "'1999-13' is not a date (YYYY-MM-DD) for field BORN");
}

}  // namespace
}  // namespace tarvex::test
