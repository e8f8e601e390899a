/*
 * Gives the tarvex tests a way to run the program and shell commands inside the test's own
 * directory, with the output captured through temporary files that are removed afterwards. Each
 * argument is wrapped in single quotes on the way to std::system. make_sample builds a sample
 * table by calling the engine directly: it creates the data file and two indexes, stores each
 * non-empty note as a memo, and inserts every record into both indexes at once. open_data and
 * open_index record their handles, and close_all closes every recorded handle, indexes first, then
 * empties both lists.
 */
#include "cli_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tarvex::test {
namespace {

// Wraps the text in single quotes for the POSIX shell, so spaces, $ and the control bytes of a
// file name pass through as they are; each embedded quote closes the quoting, adds an escaped
// quote and reopens it, e.g. it's becomes 'it'\''s'.
std::string quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::string slurp(const std::string& path) { return read_file_bytes(path); }

// Cuts the value to `width` or pads it with spaces to that width, e.g. "Zhang" at 9 becomes "Zhang
// " and a 25-character name at 20 loses its last 5.
std::string padded(const std::string& value, size_t width) {
  std::string field = value.substr(0, width);
  field.resize(width, ' ');
  return field;
}

}  // namespace

int CliTest::shell(const std::string& command, std::string* out) const {
  // Only stdout goes to the file; stderr is left alone, so callers add their own 2> redirection as
  // python_has does.
  const std::string output = path(".shell-out");
  const int status =
      std::system(("cd " + quote(dir()) + " && (" + command + ") > " + quote(output)).c_str());
  if (out != nullptr) *out = slurp(output);
  std::filesystem::remove(output);
  // A command ended by a signal gives -1, the same value CliRun uses for that case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CliRun CliTest::run_cli(const std::vector<std::string>& args) const {
  std::string command = "cd " + quote(dir()) + " && " + quote(TARVEX_CLI_PROGRAM);
  for (const std::string& arg : args) command += " " + quote(arg);
  const std::string out = path(".cli-out"), err = path(".cli-err");
  // Input comes from /dev/null so a program that reads stdin gets end of file at once instead of
  // waiting.
  command += " > " + quote(out) + " 2> " + quote(err) + " < /dev/null";
  const int status = std::system(command.c_str());
  CliRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  // A sanitizer report on stderr fails the test even when the exit code and output are the ones
  // the test expects.
  EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
  return run;
}

std::string sample_record(const SampleRow& row, uint32_t memo) {
  // Ten spaces, the width of NOTES: an empty note leaves the field blank, and any other note is
  // written as ten zero-filled digits, e.g. memo 7 as "0000000007".
  char memo_text[16] = "          ";
  if (memo != 0) std::snprintf(memo_text, sizeof memo_text, "%10.10u", memo);
  std::string salary = row.salary;
  // Right-aligns SALARY in its 9 bytes, e.g. "7.25" gets five leading spaces; a longer value is
  // left as it is.
  salary.insert(0, salary.size() < 9 ? 9 - salary.size() : 0, ' ');
  // The record is the delete flag followed by the four fields: 1+9+20+10+9 = 49 bytes.
  return std::string(row.deleted ? "*" : " ") + padded(row.ssn, 9) + padded(row.name, 20) +
         memo_text + salary;
}

std::vector<SampleRow> CliTest::sample_rows() {
  // The rows cover a note with quotes and CRLF, an empty note, a deleted row with a 0xE9 byte, a
  // note of more than 700 bytes and an SSN that sorts first although it is inserted last.
  return {
      {"555331111", "Smith, Anne", "Likes tea, \"strong\".\r\nSecond line", "51000.00"},
      {"555332222", "Ortiz", "", "48250.50"},
      {"555333333", "smith, bob", "Caf\xE9 owner; notes with, commas", "39999.99", true},
      {"555334444", "Lee", std::string(700, 'x') + "\nend", "100.00"},
      {"555330000", "Zhang", "Short", "7.25"},
  };
}

void CliTest::make_sample(const std::string& name, const std::vector<SampleRow>& rows) {
  FieldDescriptor fields[4] = {};
  const struct {
    const char* name;
    char type;
    uint8_t length, decimals;
  } layout[4] = {
      {"SSN", 'C', 9, 0}, {"NAME", 'C', 20, 0}, {"NOTES", 'M', 10, 0}, {"SALARY", 'N', 9, 2}};
  for (int i = 0; i < 4; ++i) {
    std::strcpy(fields[i].name, layout[i].name);
    fields[i].type = layout[i].type;
    fields[i].length = layout[i].length;
    fields[i].decimals = layout[i].decimals;
  }
  const std::string data = path(name + ".dbf");
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = data.c_str();
  create.field_count = 4;
  create.fields = fields;
  // Version byte 0x8B; info's JSON is expected to report this same value.
  create.version = 0x8B;
  ASSERT_EQ(0, call(create));
  const int32_t data_handle = open_data(data);

  const std::string ssn_index = path(name + "_ssn.ix3"), name_index = path(name + "_name.ix3");
  const struct {
    const std::string& file;
    const char* expression;
    uint32_t flags;
  } indexes[2] = {{ssn_index, "SSN", 1}, {name_index, "UPPER(NAME)", 2 | TX_KEY_DUPLICATES}};
  int32_t index_handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
    pack.name = indexes[i].file.c_str();
    pack.expression = indexes[i].expression;
    pack.data_handle = data_handle;
    pack.key_flags = indexes[i].flags;
    pack.node_size = 512;
    ASSERT_EQ(0, call(pack));
    index_handles[i] = open_index(indexes[i].file, data_handle);
  }

  for (const SampleRow& row : rows) {
    uint32_t memo = 0;
    if (!row.note.empty()) {
      // The stored note carries a trailing NUL, and the count includes it.
      std::string stored = row.note + '\0';
      auto add = make_pack<MemoPack>(ADD_MEMO_XB);
      add.handle = data_handle;
      add.buffer = stored.data();
      add.count = static_cast<uint32_t>(stored.size());
      ASSERT_EQ(0, call(add));
      memo = add.memo;
    }
    std::string record = sample_record(row, memo);
    uint8_t keys[2][68];
    AccessPack packs[2] = {};
    for (int i = 0; i < 2; ++i) {
      packs[i].func = INSERT_XB;
      packs[i].handle = index_handles[i];
      packs[i].record = i == 0 ? 0 : INT32_MIN;
      packs[i].record_buffer = record.data();
      packs[i].key_buffer = keys[i];
      // The two packs are chained through `next`, so a single CallGate call inserts the record
      // into both indexes; a failure message shows both statuses.
      packs[i].next = i == 0 ? &packs[1] : nullptr;
    }
    ASSERT_EQ(0, CallGate(&packs[0])) << packs[0].status << " " << packs[1].status;
  }
  // Closes every handle recorded by open_data and open_index, so the program under test opens the
  // files itself.
  close_all();
}

int32_t CliTest::open_data(const std::string& data) {
  auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
  pack.file_name = data.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  EXPECT_EQ(0, call(pack)) << data;
  // The handle is recorded even when the open failed, and close_all then tries to close it.
  data_handles_.push_back(pack.handle);
  return pack.handle;
}

int32_t CliTest::open_index(const std::string& index, int32_t data_handle) {
  auto pack = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  pack.name = index.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  pack.data_handle = data_handle;
  EXPECT_EQ(0, call(pack)) << index;
  index_handles_.push_back(pack.handle);
  return pack.handle;
}

void CliTest::close_all() {
  // Indexes are closed before the data file they were opened on.
  for (int32_t handle : index_handles_) {
    auto pack = make_pack<HandlePack>(CLOSE_INDEX_XB);
    pack.handle = handle;
    EXPECT_EQ(0, call(pack));
  }
  for (int32_t handle : data_handles_) {
    auto pack = make_pack<HandlePack>(CLOSE_DATA_XB);
    pack.handle = handle;
    EXPECT_EQ(0, call(pack));
  }
  // Clearing the lists keeps a later close_all from closing the same handles a second time.
  index_handles_.clear();
  data_handles_.clear();
}

void CliTest::patch_file(const std::string& name, long offset, const std::string& bytes) const {
  patch_file_bytes(path(name), static_cast<uint64_t>(offset), bytes);
}

void CliTest::cut_file(const std::string& name, long size) const {
  std::filesystem::resize_file(path(name), static_cast<uintmax_t>(size));
}

void CliTest::write_text(const std::string& name, const std::string& text) const {
  EXPECT_TRUE(write_file_bytes(path(name), text)) << name;
}

bool CliTest::python_has(const std::string& module) const {
  // The exit code is 0 only when the import succeeds; Python's error text is thrown away.
  return shell("/usr/bin/python3 -c 'import " + module + "' 2>/dev/null") == 0;
}

}  // namespace tarvex::test
