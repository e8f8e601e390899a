// TarvexCheckIndex, the public entry of the index checker: statuses for bad
// handles and a stopped engine, an empty report for a sound index, the fault
// in words for a damaged one, the report cut to the caller's size, and a call
// from inside an engine callback (the engine mutex is recursive).
#include <cstring>
#include <string>

#include "cli_fixture.h"

namespace tarvex::test {
namespace {

class CheckEntryTest : public CliTest {};

TEST_F(CheckEntryTest, StatusesReportsAndReentry) {
  make_sample("emp", sample_rows());
  const int32_t data = open_data(path("emp.dbf"));
  const int32_t index = open_index(path("emp_ssn.ix3"), data);
  char report[256] = "untouched";
  EXPECT_EQ(0, TarvexCheckIndex(index, report, sizeof report));
  EXPECT_STREQ("", report);
  EXPECT_EQ(TX_BAD_HANDLE, TarvexCheckIndex(0, report, sizeof report));
  EXPECT_EQ(TX_BAD_HANDLE, TarvexCheckIndex(999, nullptr, 0));
  EXPECT_EQ(TX_WRONG_KIND, TarvexCheckIndex(data, report, sizeof report));

  // Called from the progress callback of a REINDEX_XB of the same index:
  // the engine mutex is already held by this thread.
  static int32_t inner_status = -1;
  static int32_t inner_handle = 0;
  inner_handle = index;
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(+[](ProgressRecord*) {
                            if (inner_status == -1) {
                              inner_status = TarvexCheckIndex(inner_handle, nullptr, 0);
                            }
                          })));
  auto reindex = make_pack<AccessPack>(REINDEX_XB);
  reindex.handle = index;
  EXPECT_EQ(0, call(reindex));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, 0));
  EXPECT_NE(-1, inner_status);
  EXPECT_NE(TX_ENGINE_BUSY, inner_status);
  close_all();

  // A wrong key count in the header: the report says so, cut to fit.
  patch_file("emp_ssn.ix3", 12, std::string("\x63\0\0\0", 4));
  const int32_t data2 = open_data(path("emp.dbf"));
  const int32_t index2 = open_index(path("emp_ssn.ix3"), data2);
  EXPECT_EQ(TX_NOT_INDEX_FILE, TarvexCheckIndex(index2, report, sizeof report));
  EXPECT_STREQ("the header counts 99 keys, the tree holds 5", report);
  char small[11];
  EXPECT_EQ(TX_NOT_INDEX_FILE, TarvexCheckIndex(index2, small, sizeof small));
  EXPECT_STREQ("the header", small);
  close_all();
}

TEST(CheckEntryStopped, RefusedWhileTheEngineIsNotStarted) {
  char report[16] = "x";
  EXPECT_EQ(TX_NOT_STARTED, TarvexCheckIndex(5, report, sizeof report));
  EXPECT_STREQ("", report);
}

}  // namespace
}  // namespace tarvex::test
