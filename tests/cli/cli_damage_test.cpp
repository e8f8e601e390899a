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

constexpr long kHeaderLength = 161;  // the sample table: 4 fields
constexpr long kRecordLength = 49;

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

class CliDamageTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    make_sample("emp", sample_rows());
  }
};

struct DamageCase {
  const char* name;
  std::function<void(CliDamageTest&)> damage;
  std::vector<std::string> args;
  const char* message;
};

TEST_F(CliDamageTest, EveryCommandReportsTheDamage) {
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
       "cannot open the data file: status 38 TX_SHORT_READ"},
      {"header length of 16 fields over 4 descriptors",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 8, std::string("\x21\x02", 2)); },
       {"info", "emp.dbf"},
       "cannot open the data file: status 38"},
      {"header length of 3 fields",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 8, std::string("\x81\x00", 2)); },
       {"dump", "emp.dbf"},
       "cannot open the data file: status 8605 TX_BAD_FIELD_COUNT"},
      {"record length shorter than the fields",
       [](CliDamageTest& t) { t.patch_file("emp.dbf", 10, std::string("\x1E\x00", 2)); },
       {"check", "emp_ssn.ix3", "--data", "emp.dbf"},
       "cannot open the data file: status 8606 TX_RECORD_LENGTH_ZERO"},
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
       "record 1, field NOTES: '12ab567890' is not a memo number"},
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
       "cannot open the index file: status 8522 TX_NOT_INDEX_FILE"},
      {"a data file given as the index",
       [](CliDamageTest&) {},
       {"info", "emp.dbt.copy"},
       "cannot open the file: status 2 ENOENT"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": tarvex " + c.args[0]);
    make_sample("fresh", sample_rows());  // the damage is done to a fresh copy each time
    for (const char* suffix : {".dbf", ".dbt", "_ssn.ix3", "_name.ix3"}) {
      std::remove(path(std::string("emp") + suffix).c_str());
      std::rename(path(std::string("fresh") + suffix).c_str(),
                  path(std::string("emp") + suffix).c_str());
    }
    c.damage(*this);
    CliRun run = run_cli(c.args);
    if (std::string(c.message).empty()) {
      // The rebuild mends what was damaged: REINDEX_XB rewrites every node.
      EXPECT_EQ(0, run.exit_code) << run.err;
      EXPECT_EQ(0, run_cli({"check", "emp_ssn.ix3", "--data", "emp.dbf"}).exit_code);
      continue;
    }
    EXPECT_EQ(1, run.exit_code) << run.out << run.err;
    EXPECT_HAS(run.err, c.message);
  }
}

// A dump that meets an unreadable memo still prints every record.
TEST_F(CliDamageTest, DumpGoesOnPastAnUnreadableMemo) {
  patch_file("emp.dbt", 512, le32(0));
  CliRun run = run_cli({"dump", "emp.dbf", "--csv"});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_HAS(run.out, ",555331111,\"Smith, Anne\",,51000.00\r\n");
  EXPECT_HAS(run.out, ",555330000,Zhang,Short,7.25\r\n");
}

}  // namespace
}  // namespace tarvex::test
