// What the tool prints for people and for scripts: --version, the JSON of
// info, check and dump, counts in the right number, the overflow line of
// check, the column mapping of import, and file names with control bytes.
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

class CliOutputTest : public CliTest {
 protected:
  // Runs a Python check over the JSON in `name` (bound to `d`, or to the
  // list of objects `rows` when `lines`); true when every assert held.
  bool json_holds(const std::string& name, const std::string& text, const std::string& asserts,
                  bool lines = false) {
    // The JSON is written to a file so that Python reads exactly the bytes the program printed.
    write_text(name, text);
    const std::string load =
        lines ? "rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]"
              : "d = json.load(open(sys.argv[1], encoding='utf-8'))";
    // The script binds `d` or `rows` and then runs the caller's assert lines; a failing assert
    // ends Python with a nonzero code.
    write_text(name + ".py", "import json, sys\n" + load + "\n" + asserts + "\n");
    std::string out;
    // 2>&1 puts Python's traceback in `out`, so the failure message shows which assert failed.
    const int code = shell("/usr/bin/python3 " + name + ".py " + name + " 2>&1", &out);
    EXPECT_EQ(0, code) << out << "\nJSON:\n" << text;
    return code == 0;
  }
};

TEST_F(CliOutputTest, VersionIsTheEngineVersion) {
  for (const char* option : {"--version", "-V"}) {
    const CliRun run = run_cli({option});
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("tarvex 2.110\n", run.out);
  }
  EXPECT_HAS(run_cli({"--help"}).out, "tarvex --version");
}

TEST_F(CliOutputTest, InfoJsonDescribesEachKindOfFile) {
  make_sample("emp", sample_rows());
  const CliRun data = run_cli({"info", "emp.dbf", "--json"});
  EXPECT_EQ(0, data.exit_code) << data.err;
  // SALARY's offset is 40 = 1 for the delete flag + 9 + 20 + 10. The file size counts 5 records,
  // deleted ones included, plus one byte after the last record.
  json_holds("data.json", data.out,
             "assert d['file'] == 'emp.dbf' and d['kind'] == 'data' and d['sound'] is True\n"
             "assert d['records'] == 5 and d['problems'] == []\n"
             "assert d['version_byte'] == 0x8B\n"
             "assert [f['name'] for f in d['fields']] == ['SSN', 'NAME', 'NOTES', 'SALARY']\n"
             "assert d['fields'][3] == {'name': 'SALARY', 'type': 'N', 'width': 9, "
             "'decimals': 2, 'offset': 40}\n"
             "assert d['file_size'] == d['header_length'] + 5 * d['record_length'] + 1");
  const CliRun index = run_cli({"info", "emp_ssn.ix3", "--json"});
  EXPECT_EQ(0, index.exit_code) << index.err;
  json_holds("index.json", index.out,
             "assert d['kind'] == 'index' and d['keys'] == 5 and d['key_length'] == 9\n"
             "assert d['key_expression'] == 'SSN' and d['node_size'] == 512");
  const CliRun memo = run_cli({"info", "emp.dbt", "--json"});
  EXPECT_EQ(0, memo.exit_code) << memo.err;
  json_holds("memo.json", memo.out, "assert d['kind'] == 'memo' and d['block_size'] == 512");
}

TEST_F(CliOutputTest, InfoJsonOfADamagedFileSaysSoAndStaysValid) {
  make_sample("emp", sample_rows());
  // 300 bytes cuts into the records of the 49-byte sample rows, so the header remains readable
  // while the data is short.
  cut_file("emp.dbf", 300);
  const CliRun cut = run_cli({"info", "emp.dbf", "--json"});
  EXPECT_EQ(1, cut.exit_code);
  EXPECT_HAS(cut.err, "damaged");
  json_holds("cut.json", cut.out,
             "assert d['sound'] is False and d['file_size'] == 300\n"
             "assert any('damaged' in p for p in d['problems'])");
  const CliRun missing = run_cli({"info", "none.dbf", "--json"});
  EXPECT_EQ(1, missing.exit_code);
  // A missing file yields exactly three keys, with no kind, sizes or fields.
  json_holds("missing.json", missing.out,
             "assert d == {'file': 'none.dbf', 'sound': False, 'problems': d['problems']}\n"
             "assert len(d['problems']) == 1");
}

TEST_F(CliOutputTest, CheckJsonCountsFaultsAndListsTheFirstTwenty) {
  std::vector<SampleRow> rows;
  // 25 rows, so that the faults found later exceed the 20 the JSON lists.
  for (int n = 0; n < 25; ++n) {
    rows.push_back({std::to_string(555330000 + n), "Name " + std::to_string(n), "", "1.00"});
  }
  make_sample("emp", rows);
  const CliRun sound = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf", "--json"});
  EXPECT_EQ(0, sound.exit_code) << sound.err;
  json_holds("sound.json", sound.out,
             "assert d['structure'] == 'sound' and d['sound'] is True and d['keys'] == 25\n"
             "assert d['records'] == 25 and d['fault_count'] == 0 and d['faults'] == []");

  // Every record changed under its key: 50 faults, a key and a record each.
  const int32_t data = open_data(path("emp.dbf"));
  // Only the data file is opened, so the records change while the index keeps the old SSNs, and
  // every record no longer matches its key.
  for (uint32_t n = 1; n <= 25; ++n) {
    // Memo 0 leaves NOTES blank, just as the rows were made.
    std::string changed = sample_record({std::to_string(111110000 + n), "X", "", "1.00"}, 0);
    auto update = make_pack<AccessPack>(UPDATE_RECORD_XB);
    update.handle = data;
    update.record = n;
    update.record_buffer = changed.data();
    ASSERT_EQ(0, call(update));
  }
  close_all();
  const CliRun faults = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf", "--json"});
  EXPECT_EQ(1, faults.exit_code);
  json_holds("faults.json", faults.out,
             "assert d['sound'] is False and d['fault_count'] == 50 and len(d['faults']) == 20\n"
             "assert d['problems'] == ['50 faults: the index does not match the table; "
             "rebuild it with tarvex reindex']");

  // As text, the faults not listed are counted on a line of their own, above
  // the summary.
  const CliRun text = run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"});
  // 30 = 50 faults minus the 20 that are listed.
  const size_t overflow = text.out.find("  fault: ... and 30 more faults, not listed\n");
  ASSERT_NE(std::string::npos, overflow) << text.out;
  EXPECT_LT(overflow, text.out.find("  table: 25 records, 25 active, 0 deleted; index: 25 keys"))
      << text.out;
}

TEST_F(CliOutputTest, DumpJsonIsOneObjectPerRecord) {
  make_sample("emp", sample_rows());
  const CliRun dump = run_cli({"dump", "emp.dbf", "--json"});
  EXPECT_EQ(0, dump.exit_code) << dump.err;
  json_holds("rows.json", dump.out,
             "assert [r['record'] for r in rows] == [1, 2, 3, 4, 5]\n"
             "assert [r['deleted'] for r in rows] == [False, False, True, False, False]\n"
             "assert rows[0]['fields']['NOTES'] == 'Likes tea, \"strong\".\\r\\nSecond line'\n"
             "assert rows[2]['fields']['NOTES'].startswith('Caf\\u00e9 owner')\n"
             "assert rows[4]['fields'] == {'SSN': '555330000', 'NAME': 'Zhang', "
             "'NOTES': 'Short', 'SALARY': 7.25}",
             true);
  // --json and --csv together are refused as misuse, with exit code 2 and nothing printed.
  const CliRun both = run_cli({"dump", "emp.dbf", "--json", "--csv"});
  EXPECT_EQ(2, both.exit_code);
  EXPECT_EQ("", both.out);
}

TEST_F(CliOutputTest, OneOfACountIsSingular) {
  write_text("one.csv", "Part No\nA-1\n");
  const CliRun import = run_cli({"import", "one.csv", "--into", "one.dbf"});
  ASSERT_EQ(0, import.exit_code) << import.err;
  // A count of one uses the singular in both "record" and "character field".
  EXPECT_HAS(import.out, "one.dbf: 1 record in 1 character field, from one.csv");
}

TEST_F(CliOutputTest, ImportMapsColumnsOnlyWhenTheTableCanBeMade) {
  write_text("parts.csv", "Part No\nA-1\n");
  write_text("parts.dbf", "in the way");
  const CliRun refused = run_cli({"import", "parts.csv", "--into", "parts.dbf"});
  EXPECT_EQ(1, refused.exit_code);
  // Refused because parts.dbf already exists, and stdout stays empty, so no column mapping is
  // printed for a table that was not made.
  EXPECT_HAS(refused.err, "the file exists");
  EXPECT_EQ("", refused.out);
}

TEST_F(CliOutputTest, ControlBytesOfFileNamesAreShownEscaped) {
  const std::string name = "bad\x1B[2J\nname.dbf";
  const CliRun run = run_cli({"info", name});
  EXPECT_EQ(1, run.exit_code);
  // On stderr the ESC and newline bytes of the name appear as escapes, so they cannot act on a
  // terminal.
  EXPECT_HAS(run.err, "tarvex: bad\\x1B[2J\\nname.dbf: ");
  EXPECT_LACKS(run.err, "\x1B");
  const CliRun json = run_cli({"info", name, "--json"});
  // The JSON carries the name's real bytes, which Python sees as the ESC and newline characters.
  json_holds("name.json", json.out, "assert d['file'] == 'bad\\x1b[2J\\nname.dbf'");
}

}  // namespace
}  // namespace tarvex::test
