// Independent DBF readers read the memos the engine writes: a table with
// version byte 0x8B, memo numbers in its NOTES field as ten digits (as the
// demonstration writes them), and memos made by adds, in-place and moving
// updates, truncation, deletion and reuse. Each note is stored with a NUL
// after it, as the demonstration stores them; a reader's text is compared up
// to that NUL.
//
// The readers are Debian's python3-dbfread and libdbd-xbase-perl (XBase).
// A reader that is not installed skips its test with a message.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "memo_fixture.h"
#include "memo_table.h"
#include "support/peer_tools.h"

namespace tarvex::test {
namespace {

class MemoPeerTest : public MemoTableTest {
 protected:
  // Writes the table and returns the note of every SSN.
  std::map<std::string, std::string> write_table(const std::string& file) {
    EXPECT_EQ(0, create(file));
    int32_t h = 0;
    EXPECT_EQ(0, open(file, &h));
    std::map<std::string, std::string> notes;
    std::map<std::string, uint32_t> numbers;
    for (int i = 0; i < 15; ++i) {
      const std::string ssn = std::to_string(100000000 + i * 1111111);
      std::string note = "Note " + std::to_string(i) + ": " + pattern(16 + (i * 7) % 46, i);
      if (i == 3) note = pattern(600, 3);      // two blocks
      if (i == 4) note = pattern(504 - 1, 4);  // with its NUL, exactly one block
      notes[ssn] = note;
      numbers[ssn] = add_memo(h, note + '\0');
    }
    // A deleted memo whose run is reused, an update in place, a move and a
    // truncation (the NUL is written again after the shorter text).
    const std::string ssn = [](int i) { return std::to_string(100000000 + i * 1111111); }(0);
    EXPECT_EQ(0, delete_memo(h, numbers[ssn]));
    numbers[ssn] = add_memo(h, std::string("Reused run") + '\0');
    notes[ssn] = "Reused run";
    const std::string s5 = std::to_string(100000000 + 5 * 1111111);
    numbers[s5] = update_memo(h, numbers[s5], 0, "UPDATED");
    notes[s5] = "UPDATED" + notes[s5].substr(7);
    const std::string s6 = std::to_string(100000000 + 6 * 1111111);
    const std::string grown = notes[s6] + " and a long tail: " + pattern(900, 6);
    numbers[s6] = update_memo(h, numbers[s6], 0, grown + '\0');
    notes[s6] = grown;
    const std::string s3 = std::to_string(100000000 + 3 * 1111111);
    numbers[s3] = update_memo(h, numbers[s3], 40, std::string(1, '\0'));
    numbers[s3] = truncate_memo(h, numbers[s3], 41);
    notes[s3] = notes[s3].substr(0, 40);
    for (const auto& [s, number] : numbers) add_row(h, s, number);
    EXPECT_EQ(0, handle_call(CLOSE_DATA_XB, h));
    return notes;
  }

  // Runs `command`, returns what it printed; "" when it could not run.
  static std::string run(const std::string& command, int* exit_code) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *exit_code = pclose(pipe);
    return out;
  }

  // Each output line is "SSN<TAB>note" with the note up to its NUL.
  void expect_reader_output(const std::string& output,
                            const std::map<std::string, std::string>& notes) {
    std::map<std::string, std::string> seen;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
      start = end + 1;
    }
    EXPECT_EQ(notes, seen);
  }

  void write_script(const std::string& name, const std::string& text) {
    std::ofstream(path(name)) << text;
  }
};

TEST_F(MemoPeerTest, PythonDbfreadReadsTheMemos) {
  if (!python_can_import("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  int code = -1;
  const auto notes = write_table(path("emp.dbf"));
  write_script("read.py",
               "import sys\n"
               "from dbfread import DBF\n"
               "for r in DBF(sys.argv[1], encoding='latin-1'):\n"
               "    print(r['SSN'] + '\\t' + r['NOTES'].split('\\x00')[0])\n");
  const std::string out =
      run("/usr/bin/python3 " + path("read.py") + " " + path("emp.dbf") + " 2>&1", &code);
  EXPECT_EQ(0, code) << out;
  expect_reader_output(out, notes);
}

// XBase takes the block size from the memo header, so other block sizes are
// read too (python3-dbfread assumes 512).
TEST_F(MemoPeerTest, PerlXBaseReadsTheMemos) {
  int code = -1;
  run("perl -MXBase -e 1 2>/dev/null", &code);
  if (code != 0) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  write_script("read.pl",
               "use XBase;\n"
               "my $t = new XBase(name => $ARGV[0]) or die XBase->errstr;\n"
               "for my $i (0 .. $t->last_record) {\n"
               "  my ($deleted, $ssn, $note) = $t->get_record($i, 'SSN', 'NOTES');\n"
               "  $note =~ s/\\x00.*//s;\n"
               "  print \"$ssn\\t$note\\n\";\n"
               "}\n");
  for (uint32_t block_size : {512u, 1024u, 100u}) {
    SCOPED_TRACE("block size " + std::to_string(block_size));
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_BLOCK_SIZE, block_size));
    const std::string file = path("emp" + std::to_string(block_size) + ".dbf");
    const auto notes = write_table(file);
    const std::string out = run("perl " + path("read.pl") + " " + file + " 2>&1", &code);
    EXPECT_EQ(0, code) << out;
    expect_reader_output(out, notes);
  }
}

}  // namespace
}  // namespace tarvex::test
