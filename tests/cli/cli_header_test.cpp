// Headers of other writers: tables without fields and with more than 255
// open; info describes what it could read of a header even when the engine
// refuses the file, and never sends the user back to info.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

class CliHeaderTest : public CliTest {
 protected:
  // A table of `fields` one-byte C fields named F1.. (the names in lower
  // case when `lower`), with language driver `driver`, and two records.
  void write_table(const std::string& name, int fields, uint8_t driver = 0) {
    std::string bytes = "\x03\x7E\x0C\x10" + le32(2) + le16(32 * fields + 33) + le16(1 + fields);
    bytes += std::string(17, '\0') + std::string(1, char(driver)) + std::string(2, '\0');
    for (int i = 1; i <= fields; ++i) {
      std::string field_name = "f" + std::to_string(i);
      field_name.resize(11, '\0');
      bytes += field_name + "C" + std::string(4, '\0') + "\x01" + std::string(15, '\0');
    }
    bytes += "\x0D " + std::string(fields, 'a') + "*" + std::string(fields, 'z') + "\x1A";
    write_text(name, bytes);
  }
};

TEST_F(CliHeaderTest, TablesWithoutFieldsOrWithMoreThan255FieldsOpen) {
  write_table("none.dbf", 0);
  write_table("many.dbf", 300);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"info", "none.dbf"}, {"records          2", "fields           0"}},
      {{"dump", "none.dbf", "--json"},
       {"{\"record\": 1, \"deleted\": false, \"fields\": {}}\n"
        "{\"record\": 2, \"deleted\": true, \"fields\": {}}\n"}},
      {{"info", "many.dbf"}, {"fields           300", "    300  f300        C character"}},
      {{"dump", "many.dbf", "--csv"}, {",f299,f300\r\n", ",a,a\r\n*,z,z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CliRun run = run_cli(c.args);
    EXPECT_EQ(0, run.exit_code) << run.err;
    for (const std::string& part : c.shown) EXPECT_HAS(run.out, part);
  }
}

TEST_F(CliHeaderTest, InfoDescribesTheHeaderOfARefusedTable) {
  // Byte 29 0x57 says Windows-1252: the name's 0xE9 is an e with an acute.
  write_table("bad.dbf", 2, 0x57);
  patch_file("bad.dbf", 32, "caf\xE9");
  // Three descriptors, but two are there: the header runs past the file.
  patch_file("bad.dbf", 8, le16(32 * 3 + 33));
  const CliRun text = run_cli({"info", "bad.dbf"});
  EXPECT_EQ(1, text.exit_code);
  for (const char* part :
       {"version byte     0x03", "records          2", "header length    129 bytes",
        "record length    3 bytes", "code page        CP1252", "1  caf\xC3\xA9        C character",
        "2  f2          C character"}) {
    EXPECT_HAS(text.out, part);
  }
  EXPECT_HAS(text.err, "bad.dbf: cannot open the data file");
  EXPECT_HAS(text.err, "status 38 TX_SHORT_READ");
  const CliRun json = run_cli({"info", "bad.dbf", "--json"});
  EXPECT_EQ(1, json.exit_code);
  EXPECT_HAS(json.out, "\"header_length\": 129");
  EXPECT_HAS(json.out, "{\"name\": \"caf\xC3\xA9\", \"type\": \"C\"");
  EXPECT_HAS(json.out, "\"code_page\": {\"name\": \"CP1252\"");
  for (const CliRun& run : {text, json}) EXPECT_LACKS(run.out + run.err, "says more");
  // Another command still points the user at info.
  EXPECT_HAS(run_cli({"dump", "bad.dbf"}).err, "(tarvex info bad.dbf says more)");
}

// Info's JSON carries field names decoded through the table's code page,
// as the text output shows them.
TEST_F(CliHeaderTest, InfoShowsFieldNamesThroughTheCodePage) {
  write_table("names.dbf", 1, 0x57);
  patch_file("names.dbf", 32, "\xE9t\xE9");
  const CliRun text = run_cli({"info", "names.dbf"});
  EXPECT_EQ(0, text.exit_code) << text.err;
  EXPECT_HAS(text.out, "1  \xC3\xA9t\xC3\xA9         C character");
  EXPECT_HAS(text.out, "code page        CP1252 (language driver id (header byte 29)");
  const CliRun json = run_cli({"info", "names.dbf", "--json"});
  EXPECT_EQ(0, json.exit_code) << json.err;
  EXPECT_HAS(json.out, "{\"name\": \"\xC3\xA9t\xC3\xA9\", \"type\": \"C\"");
}

}  // namespace
}  // namespace tarvex::test
