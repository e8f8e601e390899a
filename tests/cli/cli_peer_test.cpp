// Tables written by other DBF writers on the machine read back value for
// value as python3-dbfread reads them. Both sides go through one canonical
// form (tests/cli/peers/canonical.py says which), so that only a difference
// in the values themselves fails.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

class CliPeerTest : public CliTest {};

// The peer scripts are taken from the source tree, whatever the test's own directory is.
const std::string kPeers = std::string(TARVEX_SOURCE_DIR) + "/tests/cli/peers/";

TEST_F(CliPeerTest, PeerTablesReadAsDbfreadReadsThem) {
  // dbfread reads the reference side of every case, so without it nothing can be compared.
  if (!python_has("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  const bool have_perl_xbase = shell("perl -MXBase -e 1 2>/dev/null") == 0;
  const std::string python = "/usr/bin/python3 " + kPeers + "make_table.py ";
  const std::string perl = "perl " + kPeers + "make_table.pl ";
  const struct {
    const char* table;
    bool peer_present;
    const char* peer;
    // Each case gives the table's name, whether its writer is installed, the package to name when
    // it is not, and the command that writes the table.
    std::string make;
  } cases[] = {
      {"dbf83", python_has("dbf"), "python3-dbf", python + "dbf-83 dbf83"},
      {"dbff5", python_has("dbf"), "python3-dbf", python + "dbf-f5 dbff5"},
      {"dbf30", python_has("dbf"), "python3-dbf", python + "dbf-30 dbf30"},
      {"xbase83", have_perl_xbase, "libdbd-xbase-perl", perl + "3 xbase83"},
      {"xbase84", have_perl_xbase, "libdbd-xbase-perl", perl + "4 xbase84"},
      {"shputf8", python_has("shapefile"), "python3-pyshp", python + "shp-utf8 shputf8"},
      {"shplatin1", python_has("shapefile"), "python3-pyshp", python + "shp-latin1 shplatin1"},
  };
  const std::string canonical = "/usr/bin/python3 " + kPeers + "canonical.py ";
  int compared = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // A missing writer skips only its own case, with a line in gtest's style, so the other writers
    // are still compared.
    if (!c.peer_present) {
      std::cout << "[ SKIPPED  ] " << c.table << ": " << c.peer << " is not installed\n";
      continue;
    }
    ASSERT_EQ(0, shell(c.make));
    const std::string table = std::string(c.table) + ".dbf";
    const CliRun dump = run_cli({"dump", table, "--json"});
    ASSERT_EQ(0, dump.exit_code) << dump.err;
    write_text("dump.json", dump.out);
    std::string ours, theirs;
    // The program's JSON is fed to the script through stdin, while dbfread reads the table itself.
    ASSERT_EQ(0, shell(canonical + "tarvex " + table + " < dump.json", &ours));
    ASSERT_EQ(0, shell(canonical + "dbfread " + table, &theirs));
    // The check for empty output keeps two empty outputs from counting as a match.
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(theirs, ours);
    ++compared;
  }
  // The test is reported as skipped, not passed, when no peer table was compared.
  if (compared == 0) GTEST_SKIP() << "none of the peer writers is installed";
}

}  // namespace
}  // namespace tarvex::test
