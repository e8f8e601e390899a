// Support for the tests of the tarvex program: running it as a user would
// (in the test's directory, output captured), making tables through the
// engine, and asking Python's tools about files.
#pragma once

#include <string>
#include <vector>

#include "support/engine_test.h"

namespace tarvex::test {

struct CliRun {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

// One row of the sample table: SSN C9, NAME C20, NOTES M10 (memo number as
// ten digits, no memo when the note is empty), SALARY N9.2.
struct SampleRow {
  std::string ssn;
  std::string name;
  std::string note;
  std::string salary;
  bool deleted = false;
};

// Substring checks with both texts in the failure message.
#define EXPECT_HAS(text, part)                                                                     \
  EXPECT_NE(std::string::npos, std::string(text).find(part)) << "missing: " << (part) << "\nin:\n" \
                                                             << (text)
#define EXPECT_LACKS(text, part)                                                                   \
  EXPECT_EQ(std::string::npos, std::string(text).find(part)) << "present: " << (part) << "\nin:\n" \
                                                             << (text)

class CliTest : public EngineTest {
 public:
  // Runs the program with `args` in this test's directory.
  CliRun run_cli(const std::vector<std::string>& args) const;
  // Runs a shell command in this test's directory; its exit code.
  int shell(const std::string& command, std::string* out = nullptr) const;

  // Writes `name`.dbf (+ .dbt) with the rows, each stored with INSERT_XB
  // into `name`_ssn.ix3 (key SSN, unique) and `name`_name.ix3 (key
  // UPPER(NAME), duplicates, collate table); notes are stored with a NUL
  // after them, as the demonstration stores them. Every file is closed.
  void make_sample(const std::string& name, const std::vector<SampleRow>& rows);
  static std::vector<SampleRow> sample_rows();

  // Opens `data` (and `index` on it when given) for a test's own changes;
  // the handles are closed by close_all().
  int32_t open_data(const std::string& data);
  int32_t open_index(const std::string& index, int32_t data_handle);
  void close_all();

  // Overwrites bytes of a file at `offset`; cuts it to `size` bytes.
  void patch_file(const std::string& name, long offset, const std::string& bytes) const;
  void cut_file(const std::string& name, long size) const;
  void write_text(const std::string& name, const std::string& text) const;

  // True when /usr/bin/python3 can import `module`.
  bool python_has(const std::string& module) const;
  using TempDirTest::path;

 private:
  std::vector<int32_t> data_handles_;
  std::vector<int32_t> index_handles_;
};

// Field values of the sample rows as the record image expects them.
std::string sample_record(const SampleRow& row, uint32_t memo);

}  // namespace tarvex::test
