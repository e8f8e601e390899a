// Names derived from a data file's name: the memo file, the base name of the
// memo header, and the memo copy of a backup.
#include "memo/memo_name.h"

#include <string>

#include "memo_fixture.h"

namespace tarvex::test {
namespace {

using MemoNameTest = EngineTest;

std::string memo_name_of(const std::string& data_name) {
  char out[300];
  const int32_t status = memo_file_name(data_name.c_str(), out, sizeof out);
  return status == 0 ? std::string(out) : "status " + std::to_string(status);
}

std::string copy_name_of(const std::string& target) {
  char out[300];
  const int32_t status = memo_copy_name(target.c_str(), out, sizeof out);
  return status == 0 ? std::string(out) : "status " + std::to_string(status);
}

TEST_F(MemoNameTest, MemoFileNameFollowsTheExtensionsLetterCase) {
  const struct {
    const char* data;
    const char* memo;
  } cases[] = {
      {"emp.dbf", "emp.dbt"},
      {"EMP.DBF", "EMP.DBT"},
      {"emp.Dbf", "emp.DBT"},  // mixed case: the extension as configured
      {"./$tq_memo.dbf", "./$tq_memo.dbt"},
      {"dir\\emp.dbf", "dir\\emp.dbt"},
      {"emp", "emp.DBT"},
      {"emp.", "emp.DBT"},
      {"emp.d", "emp.dbt"},
      {"a.b.c", "a.b.dbt"},
      {"emp.data", "emp.data.dbt"},  // the dot is not among the last four characters
      {"emp.123", "emp.DBT"},        // no letter: not lower case
      {".dbf", ".dbf.dbt"},          // the first character never starts an extension
      {"../emp", "../emp.DBT"},      // a dot in a directory is no extension
      {"a.d/emp", "a.d/emp.DBT"},
      {"x.y\\emp", "x.y\\emp.DBT"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.memo, memo_name_of(c.data)) << c.data;
}

// Other tools leave x.DBT beside x.dbf: when the name by the letter-case
// rule does not exist, the extension exactly as configured is tried.
TEST_F(MemoFileTest, MemoFileWithTheExtensionAsConfiguredIsFound) {
  create_and_open(512, "emp.dbf");
  uint32_t number = 0;
  ASSERT_EQ(0, memo_add(&memo_, "note", 4, &number));
  close();
  ASSERT_EQ(0, std::rename(path("emp.dbt").c_str(), path("emp.DBT").c_str()));
  open();
  EXPECT_EQ("note", get(number));
  close();
  // Neither name: the open service's file-not-found.
  ASSERT_EQ(0, std::remove(path("emp.DBT").c_str()));
  EXPECT_EQ(2, memo_open_file(&memo_, data_.c_str(), TX_MODE_READ_WRITE));
}

TEST_F(MemoNameTest, ExtensionComesFromSystemVariable39) {
  auto ext = [](const char* text) {
    intptr_t value = 0;
    for (int i = 0; text[i] != '\0'; ++i) value |= intptr_t{uint8_t(text[i])} << (8 * i);
    return value;
  };
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_EXTENSION, ext("MEM")));
  EXPECT_EQ("emp.mem", memo_name_of("emp.dbf"));
  EXPECT_EQ("EMP.MEM", memo_name_of("EMP.DBF"));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_EXTENSION, ext("txt")));
  EXPECT_EQ("EMP.txt", memo_name_of("EMP.DBF"));  // never raised to upper case
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MEMO_EXTENSION, ext("M")));
  EXPECT_EQ("emp.m", memo_name_of("emp.dbf"));
  EXPECT_EQ("emp._", copy_name_of("emp.dbf"));
}

TEST_F(MemoNameTest, LongNamesFailWith8535) {
  EXPECT_EQ(std::string(255, 'x') + ".DBT", memo_name_of(std::string(255, 'x')));
  EXPECT_EQ("status 8535", memo_name_of(std::string(256, 'x')));  // 260 with the extension
  EXPECT_EQ(std::string(255, 'x') + ".dbt", memo_name_of(std::string(255, 'x') + ".dbf"));
  EXPECT_EQ("status 8535", memo_name_of(std::string(300, 'x') + ".dbf"));  // no NUL within 260
  char small[8];
  EXPECT_EQ(TX_NAME_TOO_LONG, memo_file_name("emp.dbf", small, 7));
  EXPECT_EQ(0, memo_file_name("emp.dbf", small, 8));
  EXPECT_STREQ("emp.dbt", small);
}

TEST_F(MemoNameTest, BaseNameIsTheLastComponentUpToItsFirstDot) {
  const struct {
    const char* data;
    std::string base;
  } cases[] = {
      {"emp.dbf", std::string("emp\0\0\0\0\0", 8)},
      {"dir/employees.dbf", "employee"},
      {"a\\b/c\\d.x.dbf", std::string("d\0\0\0\0\0\0\0", 8)},
      {"./$tq_memo.dbf", "$tq_memo"},
      {"noext", std::string("noext\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    uint8_t out[8];
    memo_base_name(c.data, out);
    EXPECT_EQ(c.base, std::string(reinterpret_cast<char*>(out), 8)) << c.data;
  }
}

TEST_F(MemoNameTest, BackupCopyNameEndsInUnderscoreAndTheExtensionsTail) {
  EXPECT_EQ("BACKUP._BT", copy_name_of("BACKUP.DBF"));
  EXPECT_EQ("backup._bt", copy_name_of("backup.dbf"));
  EXPECT_EQ("dir/backup._BT", copy_name_of("dir/backup"));
  // Taken up to 250 characters: the rest of a longer name is dropped.
  EXPECT_EQ(std::string(250, 'y') + "._BT", copy_name_of(std::string(270, 'y') + ".dbf"));
}

}  // namespace
}  // namespace tarvex::test
