// The tarvex program tried as a new user would: on tables the engine made
// (with memos, a deleted record and two indexes), on tables python3-dbf and
// shapelib made, and through the round trips that matter: dump --csv read
// back by Python's csv module, import then dump, pack then reindex then check.
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

// Python reads a CSV file and prints each row as hexadecimal fields, one
// row per line, so that any byte compares exactly.
const char* kCsvToHex = R"PY(
import csv, sys
with open(sys.argv[1], newline='', encoding='latin-1') as f:
    for row in csv.reader(f):
        print(' '.join(v.encode('latin-1').hex() for v in row))
)PY";

// Each byte becomes two lowercase hex digits, high nibble first, the same text Python's
// bytes.hex() prints: byte 0xE9 gives "e9", "A" gives "41". So a line built here and a line
// printed by kCsvToHex can be compared as plain strings.
std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Joins the fields' hex with single spaces and ends the line with "\n", matching the ' '.join(...)
// and print of kCsvToHex. An empty field adds nothing: {"", "A"} gives " 41\n", which is what
// Python prints for a row whose first field is empty.
std::string hex_row(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? " " : "") + hex(fields[i]);
  return line + "\n";
}

// What Python's csv module must read from dump --csv of the sample.
// The sample's bytes are Latin-1 (its table names no code page); CSV is UTF-8.
std::string latin1_as_utf8(const std::string& bytes) {
  // A Latin-1 byte is the code point of the same value. Bytes below 0x80 are copied as they are.
  // Any other byte becomes two UTF-8 bytes: 0xC0 | c >> 6, then 0x80 | (c & 0x3F). For example
  // 0xE9 gives 0xC3 0xA9. Since c is at most 0xFF, c >> 6 is 2 or 3, so the lead byte is always
  // 0xC2 or 0xC3.
  std::string utf8;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

// The first expected row is the header, led by the "deleted" column. The deleted flag becomes "*"
// or an empty field. The name and note are converted to UTF-8 because the dump writes UTF-8. The
// SSN and salary go in unchanged, being ASCII digits. Python opens the file as Latin-1, so each
// UTF-8 byte comes back as one character and re-encodes to the same byte.
std::string expected_csv_rows(const std::vector<SampleRow>& rows) {
  std::string expected = hex_row({"deleted", "SSN", "NAME", "NOTES", "SALARY"});
  for (const SampleRow& row : rows) {
    expected += hex_row({row.deleted ? "*" : "", row.ssn, latin1_as_utf8(row.name),
                         latin1_as_utf8(row.note), row.salary});
  }
  return expected;
}

// Adds nothing to CliTest; it exists to group these tests under one name.
class CliCommandsTest : public CliTest {};

// Started with descriptors 0 to 2 closed, the tool would get them for its
// files, which the engine refuses as handles: it must still open its files.
TEST_F(CliCommandsTest, WorksWithTheStandardDescriptorsClosed) {
  make_sample("emp", sample_rows());
  const std::string program = TARVEX_CLI_PROGRAM;
  // In the shell, "<&-" closes standard input before the program starts, so the first file the
  // tool opens can get descriptor 0.
  EXPECT_EQ(0, shell("'" + program + "' check emp_ssn.ix3 --data emp.dbf <&-"));
  // Here standard input, output and error are all closed, so the exit code is the only result that
  // can be checked.
  EXPECT_EQ(0, shell("'" + program + "' info emp.dbf <&- >&- 2>&-"));
}

TEST_F(CliCommandsTest, InfoDescribesDataMemoAndIndexFiles) {
  make_sample("emp", sample_rows());
  CliRun data = run_cli({"info", "emp.dbf"});
  EXPECT_EQ(0, data.exit_code) << data.err;
  EXPECT_HAS(data.out, "version byte     0x8B (the table has a memo file)");
  EXPECT_HAS(data.out, "records          5\n");
  // 161 is 32 bytes of table header, plus 4 field descriptors of 32 bytes (SSN, NAME, NOTES,
  // SALARY), plus one terminator byte.
  EXPECT_HAS(data.out, "header length    161 bytes");
  // 49 is one deletion-flag byte plus the fields laid end to end: SSN 9 bytes at 1, NAME 20 at 10,
  // NOTES 10 at 30, SALARY 9 at 40, and 40 + 9 = 49.
  EXPECT_HAS(data.out, "record length    49 bytes");
  EXPECT_HAS(data.out, "memo file        emp.dbt, block size 512");
  EXPECT_HAS(data.out, "      3  NOTES       M memo          10         0      30\n");
  EXPECT_HAS(data.out, "      4  SALARY      N numeric        9         2      40\n");

  // Four notes, one of two blocks (the 704-byte one): blocks 1 to 5, the
  // end of the file at 6. The base name is kept as the data file has it.
  CliRun memo = run_cli({"info", "emp.dbt"});
  EXPECT_EQ(0, memo.exit_code) << memo.err;
  EXPECT_HAS(memo.out, "block size       512 bytes");
  EXPECT_HAS(memo.out, "next free block  6 (head of the free chain)");
  EXPECT_HAS(memo.out, "base name        emp");
  EXPECT_HAS(memo.out, "0 free runs, then the end of the file (block 6)");

  CliRun index = run_cli({"info", "emp_name.ix3"});
  EXPECT_EQ(0, index.exit_code) << index.err;
  EXPECT_HAS(index.out, "key expression   UPPER(NAME)");
  // 22 is the 20 bytes of UPPER(NAME) plus the 2-byte enumerator.
  EXPECT_HAS(index.out,
             "key length       22 bytes (with a 2-byte number that tells equal keys apart)");
  EXPECT_HAS(index.out, "sort id          2 (collate table)");
  EXPECT_HAS(index.out, "flags            0x00010002: duplicates allowed");
  // With the node layout used in the btree tests (a count byte and child 0, then key, record and
  // child per entry), one entry is 22 + 8 = 30 bytes. (512 − 5) / 30 rounds down to 16.
  EXPECT_HAS(index.out, "node size        512 bytes, 16 keys per node");
  EXPECT_HAS(index.out, "keys             5\n");
  EXPECT_HAS(index.out, "root node        1\n");
  EXPECT_HAS(index.out, "key parts        1: UPPER(C) 20 bytes at record offset 10");
}

TEST_F(CliCommandsTest, DumpCsvReadsBackThroughPythonsCsvModule) {
  const auto rows = sample_rows();
  make_sample("emp", rows);
  CliRun dump = run_cli({"dump", "emp.dbf", "--csv"});
  ASSERT_EQ(0, dump.exit_code) << dump.err;
  write_text("dump.csv", dump.out);
  write_text("read.py", kCsvToHex);
  std::string parsed;
  // python3 is run by absolute path. Its output is one hex line per CSV row, so a quoting,
  // line-ending or encoding difference shows as a byte mismatch.
  ASSERT_EQ(0, shell("/usr/bin/python3 read.py dump.csv", &parsed));
  EXPECT_EQ(expected_csv_rows(rows), parsed);
}

TEST_F(CliCommandsTest, DumpTextInFileOrderAndInKeyOrder) {
  make_sample("emp", sample_rows());
  CliRun text = run_cli({"dump", "emp.dbf"});
  ASSERT_EQ(0, text.exit_code) << text.err;
  // Embedded carriage returns and line feeds in memos are printed as the escapes \r and \n, so
  // every record stays on one line. Record 3 is marked "*" as deleted.
  EXPECT_EQ(
      "#  del  SSN        NAME                  NOTES       SALARY\n"
      "1       555331111  Smith, Anne           Likes tea, \"strong\".\\r\\nSecond line  51000.00\n"
      "2       555332222  Ortiz                             48250.50\n"
      "3  *    555333333  smith, bob            Caf\xC3\xA9 owner; notes with, commas  39999.99\n"
      "4       555334444  Lee                   " +
          std::string(700, 'x') +
          "\\nend  100.00\n"
          "5       555330000  Zhang                 Short       7.25\n",
      text.out);

  CliRun by_ssn = run_cli({"dump", "emp.dbf", "--index", "emp_ssn.ix3"});
  ASSERT_EQ(0, by_ssn.exit_code) << by_ssn.err;
  std::vector<std::string> order;
  // Each step starts just after the next newline, skipping the header line. The first character of
  // each line is the record number, which is a single digit here.
  for (size_t at = by_ssn.out.find('\n') + 1; at < by_ssn.out.size();
       at = by_ssn.out.find('\n', at) + 1) {
    order.push_back(by_ssn.out.substr(at, 1));
  }
  // Record 5 (SSN 555330000) sorts before 555331111, so the SSN index yields record 5 first, then
  // 1 to 4.
  EXPECT_EQ((std::vector<std::string>{"5", "1", "2", "3", "4"}), order);

  // Names under the collate table and UPPER: SMITH, ANNE before SMITH, BOB.
  CliRun by_name = run_cli({"dump", "emp.dbf", "--index=emp_name.ix3", "--csv"});
  ASSERT_EQ(0, by_name.exit_code) << by_name.err;
  EXPECT_HAS(by_name.out, ",\"Smith, Anne\",");
  EXPECT_LT(by_name.out.find("Lee"), by_name.out.find("Ortiz"));
  EXPECT_LT(by_name.out.find("Smith, Anne"), by_name.out.find("smith, bob"));
  EXPECT_LT(by_name.out.find("smith, bob"), by_name.out.find("Zhang"));
}

TEST_F(CliCommandsTest, CheckFindsMismatchesAndReindexMendsThem) {
  make_sample("emp", sample_rows());
  CliRun sound = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"});
  EXPECT_EQ(0, sound.exit_code) << sound.err;
  EXPECT_HAS(sound.out, "structure: sound (5 keys");
  EXPECT_HAS(sound.out, "table: 5 records, 4 active, 1 deleted; index: 5 keys");
  EXPECT_HAS(sound.out, "the index is sound");

  // A record added without its key, and a record changed under its key.
  const int32_t data = open_data(path("emp.dbf"));
  // Record 6 with SSN 999999999 is added through the data handle only, so no index key is stored
  // for it.
  std::string added = sample_record({"999999999", "New", "", "1.00"}, 0);
  auto add = make_pack<AccessPack>(ADD_RECORD_XB);
  add.handle = data;
  add.record_buffer = added.data();
  ASSERT_EQ(0, call(add));
  // Record 2's SSN changes to 123456789 while the index still holds 555332222 for it. Together
  // with record 6, this gives the three faults expected below.
  std::string changed = sample_record({"123456789", "Ortiz", "", "1.00"}, 0);
  auto update = make_pack<AccessPack>(UPDATE_RECORD_XB);
  update.handle = data;
  update.record = 2;
  update.record_buffer = changed.data();
  ASSERT_EQ(0, call(update));
  close_all();

  CliRun unsound = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"});
  // Exit status 1 means faults were found. The count goes to standard error and the details to
  // standard output.
  EXPECT_EQ(1, unsound.exit_code);
  EXPECT_HAS(unsound.out, "fault: key '555332222' points at record 2, whose key is '123456789'");
  EXPECT_HAS(unsound.out, "fault: record 2 has no key");
  EXPECT_HAS(unsound.out, "fault: record 6 has no key (its key is '999999999')");
  EXPECT_HAS(unsound.err, "3 faults: the index does not match the table");

  CliRun reindex = run_cli({"reindex", "emp_ssn.ix3", "--data", "emp.dbf"});
  EXPECT_EQ(0, reindex.exit_code) << reindex.err;
  // The rebuild reads every record, the changed and added ones included, so it counts 6 keys.
  EXPECT_EQ("emp_ssn.ix3: rebuilt from emp.dbf: 6 keys from 6 records\n", reindex.out);
  EXPECT_EQ("", reindex.err) << "no progress bar when standard error is not a terminal";
  EXPECT_EQ(0, run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"}).exit_code);
}

TEST_F(CliCommandsTest, PackRemovesDeletedRecordsThenIndexesAreRebuilt) {
  make_sample("emp", sample_rows());
  CliRun pack = run_cli({"pack", "emp.dbf"});
  ASSERT_EQ(0, pack.exit_code) << pack.err;
  // Only record 3 was marked deleted, so 4 of 5 records remain and the others' numbers shift.
  EXPECT_HAS(pack.out, "emp.dbf: 4 of 5 records kept, 1 deleted record removed");
  EXPECT_HAS(pack.out, "tarvex reindex FILE.ix3 --data emp.dbf");
  // The indexes still point at the old record numbers, and say so.
  CliRun stale = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"});
  EXPECT_EQ(1, stale.exit_code);
  EXPECT_HAS(stale.out, "structure: older than the table: emp.dbf was packed after it was built");
  EXPECT_HAS(stale.err, "tarvex reindex emp_ssn.ix3 --data emp.dbf");
  CliRun json = run_cli({"check", "emp_name.ix3", "--data", "emp.dbf", "--json"});
  EXPECT_EQ(1, json.exit_code);
  EXPECT_HAS(json.out, "\"structure\": \"older than the table\"");
  ASSERT_EQ(0, run_cli({"reindex", "emp_ssn.ix3", "--data", "emp.dbf"}).exit_code);
  EXPECT_EQ(0, run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"}).exit_code);
  CliRun recover = run_cli({"recover", "emp.dbf", "emp_name.ix3"});
  EXPECT_EQ(0, recover.exit_code) << recover.err;
  // recover rebuilds only the index found older than the last pack. It counts 4 keys, one per
  // remaining record.
  EXPECT_HAS(recover.out, "emp_name.ix3: was older than the table's last pack; rebuilt: 4 keys");
  EXPECT_EQ(0, run_cli({"check", "emp_name.ix3", "--data", "emp.dbf"}).exit_code);
  CliRun dump = run_cli({"dump", "emp.dbf", "--csv"});
  EXPECT_LACKS(dump.out, "smith, bob");
  EXPECT_HAS(dump.out, "Zhang");

  // A second pack removes nothing. Because no record numbers moved, the reindex advice is left
  // out.
  CliRun again = run_cli({"pack", "emp.dbf"});
  EXPECT_EQ(0, again.exit_code);
  EXPECT_HAS(again.out, "4 of 4 records kept, 0 deleted");
  EXPECT_LACKS(again.out, "reindex");
}

TEST_F(CliCommandsTest, ImportMakesATableThatDumpsBackToTheSameCsv) {
  // The header uses CRLF, a quoted comma, a doubled quote, an empty last field, and a quoted
  // embedded LF. The last row ends with a bare LF.
  const std::string csv =
      "deleted,Part No,description,Qty\r\n"
      ",A-1,\"Bolt, 5 mm\",12\r\n"
      "*,B-2,\"Nut \"\"hex\"\"\",\r\n"
      ",C-3,\"two\nlines\",7\n";
  write_text("parts.csv", csv);
  CliRun import = run_cli({"import", "parts.csv", "--into", "parts.dbf"});
  ASSERT_EQ(0, import.exit_code) << import.err;
  EXPECT_HAS(import.out, "column 'Part No' becomes field PART_NO");
  EXPECT_HAS(import.out, "parts.dbf: 3 records in 3 character fields");

  CliRun info = run_cli({"info", "parts.dbf"});
  // Each width is the longest value in its column. "A-1" is 3 bytes, "Bolt, 5 mm" is 10, and "12"
  // is 2. "description" is cut to the 10-character field name DESCRIPTIO, and "Part No" becomes
  // PART_NO.
  EXPECT_HAS(info.out, "1  PART_NO     C character      3");
  EXPECT_HAS(info.out, "2  DESCRIPTIO  C character     10");
  EXPECT_HAS(info.out, "3  QTY         C character      2");

  CliRun dump = run_cli({"dump", "parts.dbf", "--csv"});
  ASSERT_EQ(0, dump.exit_code) << dump.err;
  // The dump ends every row with CRLF, the last one included, whatever the input used. The LF
  // inside the quoted field is kept as it stands.
  EXPECT_EQ(
      "deleted,PART_NO,DESCRIPTIO,QTY\r\n"
      ",A-1,\"Bolt, 5 mm\",12\r\n"
      "*,B-2,\"Nut \"\"hex\"\"\",\r\n"
      ",C-3,\"two\nlines\",7\r\n",
      dump.out);
  // And a dump imports again to the same table.
  write_text("again.csv", dump.out);
  ASSERT_EQ(0, run_cli({"import", "again.csv", "--into", "again.dbf"}).exit_code);
  // The dump's own CSV imports to a table that dumps to identical bytes.
  EXPECT_EQ(dump.out, run_cli({"dump", "again.dbf", "--csv"}).out);
}

TEST_F(CliCommandsTest, ImportRefusesWhatDoesNotFitAndLeavesNothingBehind) {
  write_text("ragged.csv", "a,b\n1,2\n3\n");
  write_text("open.csv", "a,b\n1,\"unterminated\n");
  write_text("wide.csv", "a\n" + std::string(255, 'w') + "\n");
  write_text("empty.csv", "");
  write_text("fine.csv", "a\n1\n");
  const struct {
    const char* csv;
    const char* target;
    const char* message;
  } cases[] = {
      {"ragged.csv", "r.dbf", "line 3: 1 values, but the header names 2 columns"},
      {"open.csv", "o.dbf", "line 2: a quoted field is not closed before the end of the file"},
      {"wide.csv", "w.dbf", "255 bytes; a character field holds at most 254"},
      {"empty.csv", "e.dbf", "a header row with the column names is needed"},
      {"missing.csv", "m.dbf", "status 2 ENOENT"},
      {"fine.csv", "fine.csv", "the file exists: status 80 TX_FILE_EXISTS"},
  };
  // Every refused import exits with 1 and names the cause on standard error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    CliRun run = run_cli({"import", c.csv, "--into", c.target});
    EXPECT_EQ(1, run.exit_code);
    EXPECT_HAS(run.err, c.message);
    // In the fine.csv case the target is the input itself, which must stay. Every other target
    // must not be left behind.
    if (std::string(c.csv) != c.target) {
      EXPECT_FALSE(file_exists(path(c.target)));
    }
  }
}

TEST_F(CliCommandsTest, ReadsTablesMadeByPython3DbfAndShapelib) {
  // Both outside tools must be present, or the whole test is skipped rather than failed.
  if (!python_has("dbf") || !file_exists("/usr/bin/dbfcreate")) {
    GTEST_SKIP() << "python3-dbf or shapelib (dbfcreate, dbfadd) is not installed";
  }
  ASSERT_EQ(0, shell("dbfcreate shp.dbf -s NAME 10 -n AMOUNT 8 2 && dbfadd shp.dbf Alice 12.5 &&"
                     " dbfadd shp.dbf 'Bob Jones' -3"));
  CliRun shp = run_cli({"dump", "shp.dbf", "--csv"});
  EXPECT_EQ(0, shp.exit_code) << shp.err;
  // Numeric field AMOUNT has 8 digits and 2 decimals, so 12.5 and -3 dump as 12.50 and -3.00. The
  // trailing blanks of NAME are dropped.
  EXPECT_EQ("deleted,NAME,AMOUNT\r\n,Alice,12.50\r\n,Bob Jones,-3.00\r\n", shp.out);

  write_text("make.py",
             "import dbf\n"
             "t = dbf.Table('py', 'name C(12); qty N(5,0); note M', dbf_type='db3')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('Widget', 12, 'a note'))\n"
             "t.append(('Gadget', -4, ''))\n"
             "dbf.delete(t[1])\n"
             "t.close()\n");
  ASSERT_EQ(0, shell("/usr/bin/python3 make.py"));
  CliRun info = run_cli({"info", "py.dbf"});
  EXPECT_EQ(0, info.exit_code) << info.err;
  EXPECT_HAS(info.out, "version byte     0x83 (a memo file of the older format");
  EXPECT_HAS(info.out, "read, never written");
  EXPECT_HAS(info.out, "3  NOTE        M memo          10");
  // Its memo file has the older layout without a block size: read all the
  // same, without a warning.
  CliRun dump = run_cli({"dump", "py.dbf", "--csv"});
  EXPECT_EQ(0, dump.exit_code) << dump.err;
  // Record 2 (Gadget) is deleted by the script and dumps with "*". Its empty note dumps as an
  // empty field.
  EXPECT_EQ("deleted,NAME,QTY,NOTE\r\n,Widget,12,a note\r\n*,Gadget,-4,\r\n", dump.out);
  EXPECT_EQ("", dump.err);
  // A character field wider than 255 bytes keeps its high width byte in the
  // decimals byte in these tables: read as 300 bytes, not 300 mod 256.
  write_text("wide.py",
             "import dbf\n"
             "t = dbf.Table('wide', 'name C(300); code C(4)', dbf_type='clp')\n"
             "t.open(dbf.READ_WRITE)\n"
             "t.append(('x' * 297 + 'END', 'AB'))\n"
             "t.close()\n");
  ASSERT_EQ(0, shell("/usr/bin/python3 wide.py"));
  CliRun wide = run_cli({"dump", "wide.dbf", "--csv"});
  EXPECT_EQ(0, wide.exit_code) << wide.err;
  EXPECT_EQ("deleted,NAME,CODE\r\n," + std::string(297, 'x') + "END,AB\r\n", wide.out);
  CliRun memo = run_cli({"info", "py.dbt"});
  EXPECT_EQ(0, memo.exit_code) << memo.err;
  EXPECT_HAS(memo.out, "format           dBASE III (.dbt)");
  EXPECT_HAS(memo.out, "read only");
}

TEST_F(CliCommandsTest, UsageAndHelp) {
  for (const char* command : {"info", "dump", "check", "reindex", "import", "pack"}) {
    SCOPED_TRACE(command);
    CliRun help = run_cli({command, "--help"});
    EXPECT_EQ(0, help.exit_code);
    // find returning 0 means the help text begins with the usage line, not merely contains it.
    EXPECT_EQ(0u, help.out.find(std::string("usage: tarvex ") + command));
    EXPECT_HAS(help.out, "Exit status:");
  }
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage: tarvex COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"reindex", "a.ix3"}, "--data is required"},
      {{"dump"}, "a file name is missing"},
      {{"dump", "a.dbf", "b.dbf"}, "unexpected argument b.dbf"},
      {{"dump", "a.dbf", "--index"}, "--index needs a file name"},
      {{"pack", "a.dbf", "--fast"}, "unknown option --fast"},
  };
  for (const auto& c : cases) {
    CliRun run = run_cli(c.args);
    // Usage mistakes exit with 2, set apart from 1 for faults or failed work and 0 for success or
    // --help.
    EXPECT_EQ(2, run.exit_code) << c.message;
    EXPECT_HAS(run.err, c.message);
  }
  EXPECT_HAS(run_cli({"--help"}).out, "reindex  rebuild an index from its table");
}

}  // namespace
}  // namespace tarvex::test
