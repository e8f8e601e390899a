// Text in every output is UTF-8 decoded from the table's code page, field
// names keep their stored case.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "text_codec.h"

namespace tarvex::test {
namespace {

class CliTextTest : public CliTest {};

// shapelib marks its tables with language driver 0x57 (Windows ANSI); the
// UTF-8 one says so in a .cpg, which wins.
TEST_F(CliTextTest, Utf8AndCp1252TablesShowTheSameText) {
  if (!file_exists("/usr/bin/dbfcreate")) GTEST_SKIP() << "shapelib (dbfcreate) is not installed";
  ASSERT_EQ(0, shell("dbfcreate u.dbf -s town 12 -n pop 8 0 && "
                     "dbfadd u.dbf \"$(printf 'Z\\303\\274rich')\" 42 && "
                     "dbfadd u.dbf \"$(printf 'caf\\303\\251 \\342\\202\\254')\" 7 && "
                     "printf 'UTF-8\\n' > u.cpg && "
                     "dbfcreate w.dbf -s town 12 -n pop 8 0 && "
                     "dbfadd w.dbf \"$(printf 'Z\\374rich')\" 42 && "
                     "dbfadd w.dbf \"$(printf 'caf\\351 \\200')\" 7"));
  const struct {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {{},
       "#  del  town          pop\n1       Z\xC3\xBCrich        42\n"
       "2       caf\xC3\xA9 \xE2\x82\xAC        7\n"},
      {{"--csv"}, "deleted,town,pop\r\n,Z\xC3\xBCrich,42\r\n,caf\xC3\xA9 \xE2\x82\xAC,7\r\n"},
      {{"--json"},
       "{\"record\": 1, \"deleted\": false, \"fields\": {\"town\": \"Z\xC3\xBCrich\", \"pop\": "
       "42}}\n"
       "{\"record\": 2, \"deleted\": false, \"fields\": {\"town\": \"caf\xC3\xA9 \xE2\x82\xAC\", "
       "\"pop\": 7}}\n"},
      {{"--csv", "--upper-names"},
       "deleted,TOWN,POP\r\n,Z\xC3\xBCrich,42\r\n,caf\xC3\xA9 \xE2\x82\xAC,7\r\n"},
  };
  for (const auto& c : cases) {
    for (const char* table : {"u.dbf", "w.dbf"}) {
      std::vector<std::string> args = {"dump", table};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const CliRun run = run_cli(args);
      SCOPED_TRACE(std::string(table) + " " + (c.options.empty() ? "" : c.options[0]));
      EXPECT_EQ(0, run.exit_code) << run.err;
      EXPECT_EQ(c.expected, run.out);
    }
  }
  // Told the wrong code page, the UTF-8 bytes read as Windows-1252.
  const CliRun forced = run_cli({"dump", "u.dbf", "--csv", "--encoding", "CP1252"});
  EXPECT_HAS(forced.out, "Z\xC3\x83\xC2\xBCrich");
  const CliRun unknown = run_cli({"dump", "u.dbf", "--encoding", "KLINGON"});
  EXPECT_EQ(1, unknown.exit_code);
  EXPECT_HAS(unknown.err, "'KLINGON' is not known to iconv");
}

// Whatever the bytes, the output is UTF-8 without NUL.
TEST_F(CliTextTest, NoNulAndNoInvalidUtf8ReachTheOutput) {
  if (!file_exists("/usr/bin/dbfcreate")) GTEST_SKIP() << "shapelib (dbfcreate) is not installed";
  ASSERT_EQ(0, shell("dbfcreate b.dbf -s name 6 && dbfadd b.dbf abcdef && printf 'UTF-8' > b.cpg"));
  // Record 1 starts after the 32-byte header, one descriptor and 0x0D.
  patch_file("b.dbf", 66 + 1, std::string("a\0\xFF\xE2\x82", 5));
  for (const char* format : {"--csv", "--json", "--upper-names"}) {
    const CliRun run = run_cli({"dump", "b.dbf", format});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_TRUE(tarvex_values::valid_utf8(run.out)) << format << ": " << run.out;
    EXPECT_HAS(run.out, "a\xEF\xBF\xBD\xEF\xBF\xBD");
  }
}

}  // namespace
}  // namespace tarvex::test
