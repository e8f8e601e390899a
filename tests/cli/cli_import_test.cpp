// tarvex import with a typed schema, and --append into an existing table
// with its indexes kept in step; every refusal names the line and field
// and leaves nothing made or changed.
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

// Two data rows: Zürich in UTF-8 with a leap day, and Bern with an empty date and F for the
// boolean column.
const char* kCities = "name,amt,born,ok\nZ\xC3\xBCrich,12.5,2024-02-29,true\nBern,-3,,F\n";

class CliImportTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Each test starts with cities.csv already present in its own directory.
    write_text("cities.csv", kCities);
  }
};

TEST_F(CliImportTest, TypedColumnsAreStoredAsTheirTypes) {
  CliRun typed = run_cli(
      {"import", "cities.csv", "--into", "t.dbf", "--types", "AMT=N8.2, born=D,ok=L,Name=C10"});
  ASSERT_EQ(0, typed.exit_code) << typed.err;
  EXPECT_HAS(typed.out, "t.dbf: 2 records in 4 fields, from cities.csv\n");
  EXPECT_EQ(
      "{\"record\": 1, \"deleted\": false, \"fields\": {\"NAME\": \"Z\xC3\xBCrich\", "
      "\"AMT\": 12.50, \"BORN\": \"2024-02-29\", \"OK\": true}}\n"
      "{\"record\": 2, \"deleted\": false, \"fields\": {\"NAME\": \"Bern\", \"AMT\": -3.00, "
      "\"BORN\": null, \"OK\": false}}\n",
      run_cli({"dump", "t.dbf", "--json"}).out);
  // Stored as the types store them: right-aligned numbers, YYYYMMDD, T/F,
  // text in the table's code page (ISO-8859-1 without a .cpg or id).
  const std::string bytes = read_file_bytes(path("t.dbf"));
  // Traced: a blank delete flag, "Z\xFCrich" padded to 10, "12.50" right-aligned in 8 (three
  // spaces, seven counting the name's padding), 20240229, T.
  EXPECT_HAS(bytes, " Z\xFCrich       12.5020240229T");
  // The empty date is eight spaces between the amount and F.
  EXPECT_HAS(bytes, " Bern         -3.00        F");

  // The schema file allows a # comment, a blank line, and both "name TYPE" and "name=TYPE".
  write_text("types.txt", "# the cities\nname C10\n\nAMT N8.2\nborn=D\nok L\n");
  ASSERT_EQ(
      0, run_cli({"import", "cities.csv", "--into", "s.dbf", "--schema", "types.txt"}).exit_code);
  // The schema and --types describe the same columns, so the two tables must be identical byte for
  // byte.
  EXPECT_EQ(bytes, read_file_bytes(path("s.dbf")));
}

TEST_F(CliImportTest, RefusedImportsMakeNothing) {
  write_text("bad.csv", "name,born\nx,2024-02-30\n");
  write_text("euro.csv", "name\n\xE2\x82\xAC 5\n");
  write_text("wide.csv", "name,amt\nLong name here,1\n");
  write_text("bad_types.txt", "name C10\namt X4\n");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } cases[] = {
      {{"cities.csv", "--types", "AMT=N3.2"}, 1, "--types: AMT: 'N3.2': a number is 1 to 20 wide"},
      {{"cities.csv", "--types", "AMT=Q4"}, 1, "'Q4' is not a type: C, N, F, D or L"},
      {{"cities.csv", "--types", "AMT"}, 1, "'AMT' is not NAME=TYPE"},
      {{"cities.csv", "--types", "WAGE=N5"},
       1,
       "a type is given for WAGE, which is not a column of the header row"},
      {{"cities.csv", "--types", "AMT=N4.2"},
       1,
       "cities.csv: line 2, field AMT: 12.50 needs 5 characters, the field has 4; nothing was "
       "made"},
      {{"bad.csv", "--types", "born=D"}, 1, "bad.csv: line 2, field BORN"},
      {{"euro.csv", "--types", "name=C5"},
       1,
       "euro.csv: line 2, field NAME: '\xE2\x82\xAC' cannot be written in code page ISO-8859-1"},
      {{"wide.csv", "--types", "name=C4"}, 1, "wide.csv: line 2, field NAME"},
      {{"cities.csv", "--schema", "bad_types.txt"}, 1, "bad_types.txt: line 2: amt: 'X4'"},
      {{"cities.csv", "--schema", "missing.txt"}, 1, "missing.txt: cannot open the schema file"},
      {{"cities.csv", "--append", "--types", "AMT=N8"}, 2, "with --append the table's own"},
      {{"cities.csv", "--index", "x.ix3"}, 2, "--index keeps indexes in step with --append only"},
  };
  // Each case must fail with its own exit code and message, print nothing to stdout, and leave no
  // new.dbf behind; exit code 2 marks options that are misused.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The --into target is the same for every case, so a single existence check covers them all.
    args.insert(args.end(), {"--into", "new.dbf"});
    CliRun run = run_cli(args);
    EXPECT_EQ(c.exit_code, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
    EXPECT_EQ("", run.out) << c.message;
    EXPECT_FALSE(std::filesystem::exists(path("new.dbf"))) << c.message;
  }
}

TEST_F(CliImportTest, AppendKeepsNamedIndexesInStep) {
  make_sample("emp", sample_rows());
  // The headers differ in case from the table's fields, NOTES is left out, and "Ray, Al" is quoted
  // because it holds a comma.
  write_text("more.csv", "ssn,Name,salary\n555335555,Quinn,1234.5\n555336666,\"Ray, Al\",7\n");
  CliRun append = run_cli({"import", "more.csv", "--into", "emp.dbf", "--append", "--index",
                           "emp_ssn.ix3", "--index", "emp_name.ix3"});
  ASSERT_EQ(0, append.exit_code) << append.err;
  EXPECT_EQ("emp.dbf: 2 records appended from more.csv, 2 indexes kept in step\n", append.out);
  for (const char* index : {"emp_ssn.ix3", "emp_name.ix3"}) {
    // check confirms that each index matches the table after the two rows were appended.
    EXPECT_EQ(0, run_cli({"check", index, "--data", "emp.dbf"}).exit_code) << index;
  }
  // Looks up the new row through the UPPER(NAME) index, which proves the name index received its
  // key.
  EXPECT_EQ("deleted,SSN,SALARY\r\n,555336666,7.00\r\n",
            run_cli({"dump", "emp.dbf", "--csv", "--fields", "ssn,salary", "--index",
                     "emp_name.ix3", "--key", "RAY, AL"})
                .out);

  // The second row's key is in the unique index: the first row stays, the
  // second is undone by INSERT_XB, and the indexes still match the table.
  write_text("clash.csv", "SSN,NAME\n555337777,New\n555331111,Copy\n555338888,Never\n");
  CliRun clash = run_cli({"import", "clash.csv", "--into", "emp.dbf", "--append", "--index",
                          "emp_ssn.ix3", "--index", "emp_name.ix3"});
  EXPECT_EQ(1, clash.exit_code);
  EXPECT_HAS(clash.err,
             "emp_ssn.ix3: line 3 of clash.csv could not be added: its key is in the index "
             "already, which allows no equal keys; 1 row before it was added, it and the rows "
             "after it were not");
  // Eight records: the five samples, the two rows appended above and New, the one row of clash.csv
  // that was added.
  EXPECT_EQ("8\n", run_cli({"count", "emp.dbf", "--deleted", "include"}).out);
  for (const char* index : {"emp_ssn.ix3", "emp_name.ix3"}) {
    EXPECT_EQ(0, run_cli({"check", index, "--data", "emp.dbf"}).exit_code) << index;
  }

  // A snapshot of the table, used to prove that the refused appends below change no byte.
  const std::string before = read_file_bytes(path("emp.dbf"));
  write_text("wrong.csv", "SSN,WAGE\n1,2\n");
  write_text("late.csv", "SSN,SALARY\n555339999,1\n555339998,lots\n");
  const struct {
    const char* csv;
    const char* message;
  } refused[] = {
      {"wrong.csv", "wrong.csv: column 'WAGE' is not a field of emp.dbf"},
      {"late.csv", "late.csv: line 3, field SALARY: 'lots' is not a number; nothing was added"},
  };
  for (const auto& c : refused) {
    CliRun run = run_cli({"import", c.csv, "--into", "emp.dbf", "--append"});
    EXPECT_EQ(1, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
    EXPECT_TRUE(before == read_file_bytes(path("emp.dbf"))) << c.message;
  }
}

}  // namespace
}  // namespace tarvex::test
