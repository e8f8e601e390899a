// tarvex schema and export: the fields as SQL in both dialects, names
// quoted whatever they hold, and the records copied into SQLite with typed
// values, read back by Python's sqlite3 module; failures leave the
// database as it was.
#include <filesystem>
#include <string>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

// Prints every table of the database and its rows with the SQLite type of
// each value.
const char* kShowDatabase = R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"):
    print('table', name)
    for row in db.execute('SELECT * FROM "%s"' % name.replace('"', '""')):
        print(' | '.join('%s:%r' % (type(v).__name__, v) for v in row))
)PY";

class CliSqlTest : public CliTest {
 protected:
  // Each test gets a fresh sample table and the Python script that prints the database.
  void SetUp() override {
    CliTest::SetUp();
    make_sample("emp", sample_rows());
    write_text("show.py", kShowDatabase);
  }
  // The script is run by relative path, so it must run in the test directory where SetUp wrote
  // show.py; the output lists each table and each value with its Python type.
  std::string database(const std::string& file) {
    std::string out;
    EXPECT_EQ(0, shell("/usr/bin/python3 show.py " + file, &out));
    return out;
  }
};

// In the SQLite dialect only TEXT and NUMERIC are used. The Postgres dialect takes character
// widths and numeric precision from the fields, and a '"' in a table name is doubled inside the
// quotes.
TEST_F(CliSqlTest, SchemaPrintsFieldsAndCreateTable) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"--sql", "sqlite"},
       "CREATE TABLE \"emp\" (\n  \"SSN\" TEXT,\n  \"NAME\" TEXT,\n  \"NOTES\" TEXT,\n"
       "  \"SALARY\" NUMERIC\n);\n"},
      {{"--sql", "postgres", "--table", "pay\"roll"},
       "CREATE TABLE \"pay\"\"roll\" (\n  \"SSN\" varchar(9),\n  \"NAME\" varchar(20),\n"
       "  \"NOTES\" text,\n  \"SALARY\" numeric(9,2)\n);\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"schema", "emp.dbf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = run_cli(args);
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ(c.out, run.out);
  }
  CliRun plain = run_cli({"schema", "emp.dbf"});
  EXPECT_HAS(plain.out, "SALARY      N     numeric          9         2  NUMERIC   numeric(9,2)\n");
  CliRun wrong = run_cli({"schema", "emp.dbf", "--sql", "mysql"});
  EXPECT_EQ(2, wrong.exit_code);
  EXPECT_HAS(wrong.err, "--sql takes sqlite or postgres, not 'mysql'");
}

// Deleted records are left out by default, so four rows are copied, in SSN order because of
// --index. SQLite's NUMERIC affinity stores 51000.00 as an integer and 48250.50 as a real, and the
// empty NOTES of Ortiz arrives as NULL.
TEST_F(CliSqlTest, ExportCopiesTypedValuesIntoSqlite) {
  CliRun run = run_cli({"export", "emp.dbf", "--sqlite", "out.db", "--index", "emp_ssn.ix3"});
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ("emp.dbf: 4 records copied into table \"emp\" of out.db\n", run.out);
  const std::string long_note = "str:'" + std::string(700, 'x') + "\\nend'";
  EXPECT_EQ(
      "table emp\n"
      "str:'555330000' | str:'Zhang' | str:'Short' | float:7.25\n"
      "str:'555331111' | str:'Smith, Anne' | str:'Likes tea, \"strong\".\\r\\nSecond line' "
      "| int:51000\n"
      "str:'555332222' | str:'Ortiz' | NoneType:None | float:48250.5\n"
      "str:'555334444' | str:'Lee' | " +
          long_note + " | int:100\n",
      database("out.db"));

  // A hostile table name is a name; the deleted record comes with --deleted.
  const std::string name = "x\"; DROP TABLE emp; --";
  // A second export into the same file adds a table beside the first. --fields takes names in any
  // case, and --deleted only brings just the deleted record.
  CliRun second = run_cli({"export", "emp.dbf", "--sqlite", "out.db", "--table", name, "--deleted",
                           "only", "--fields", "name,notes"});
  ASSERT_EQ(0, second.exit_code) << second.err;
  const std::string shown = database("out.db");
  EXPECT_HAS(shown, "table emp\n");
  EXPECT_HAS(shown, "table " + name +
                        "\nstr:'smith, bob' | str:'Caf\xC3\xA9 owner; notes with, commas'\n");
}

// Each failure must leave out.db byte-for-byte as printed before, and must not create new.db.
TEST_F(CliSqlTest, FailedExportLeavesTheDatabaseAsItWas) {
  ASSERT_EQ(0, run_cli({"export", "emp.dbf", "--sqlite", "out.db"}).exit_code);
  const std::string before = database("out.db");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--sqlite", "out.db"}, "out.db: cannot make table \"emp\" (name another with --table)"},
      {{"--sqlite", "out.db", "--where", "SALARY > 'x'"}, "'x' is not a number"},
      {{"--sqlite", "new.db", "--fields", "NOPE"}, "the table has no field 'NOPE'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"export", "emp.dbf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun run = run_cli(args);
    EXPECT_EQ(1, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
    // The same printout before and after shows that no table was added and no row changed.
    EXPECT_EQ(before, database("out.db")) << c.message;
    EXPECT_FALSE(std::filesystem::exists(path("new.db"))) << c.message;
  }
}

}  // namespace
}  // namespace tarvex::test
