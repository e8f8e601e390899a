// Search and the walks around the top and the end of the index, on small
// trees whose shape the test knows.
#include <cstring>

#include "btree_fixture.h"
#include "index/ix3_format.h"

namespace tarvex::test {
namespace {

// Each test starts with keys "10", "20" and "30", each with its number as its record.
class NavigationTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    open_new(IndexShape{});
    for (int k : {10, 20, 30}) ASSERT_EQ(0, store(key(std::to_string(k)), k));
  }
  // Status and, on success, the key text (trailing spaces removed).
  std::string step(int32_t func, const std::string& in = std::string()) {
    KeyResult r = key_code(func, in);
    // Failures come back as the status in decimal, so a test compares keys and statuses as one
    // string.
    if (r.status != 0) return std::to_string(r.status);
    // Every stored record is the key's number, so the record shows which key the engine answered
    // with.
    EXPECT_EQ(key(std::to_string(r.record)), r.key) << "record and key disagree";
    return r.key.substr(0, r.key.find(' '));
  }
};

// Each row: a sequence of codes (with the key sought for EQUAL) and what each
// answers: a key or a status.
struct Walk {
  const char* name;
  std::vector<std::pair<int32_t, std::string>> steps;
  std::vector<std::string> expected;
};

TEST_F(NavigationTest, WalksAroundGapsTopAndEnd) {
  // Statuses appear as their decimal text; EQUAL answers "ok" or a status, never a key.
  const std::vector<Walk> walks = {
      {"gap then next", {{EQUAL_KEY_XB, "25"}, {NEXT_KEY_XB, ""}}, {"8501", "30"}},
      {"gap then prev", {{EQUAL_KEY_XB, "25"}, {PREV_KEY_XB, ""}}, {"8501", "20"}},
      {"past the end then next", {{EQUAL_KEY_XB, "35"}, {NEXT_KEY_XB, ""}}, {"8501", "8503"}},
      {"past the end then prev", {{EQUAL_KEY_XB, "35"}, {PREV_KEY_XB, ""}}, {"8501", "30"}},
      {"before the start",
       {{EQUAL_KEY_XB, "05"}, {PREV_KEY_XB, ""}, {NEXT_KEY_XB, ""}},
       {"8501", "8504", "10"}},
      {"top",
       {{FIRST_KEY_XB, ""},
        {PREV_KEY_XB, ""},
        {NEXT_KEY_XB, ""},
        {PREV_KEY_XB, ""},
        {PREV_KEY_XB, ""},
        {NEXT_KEY_XB, ""}},
       {"10", "8504", "10", "8504", "8504", "10"}},
      {"end",
       {{LAST_KEY_XB, ""},
        {NEXT_KEY_XB, ""},
        {NEXT_KEY_XB, ""},
        {PREV_KEY_XB, ""},
        {PREV_KEY_XB, ""}},
       {"30", "8503", "8503", "30", "20"}},
      {"full walk forward",
       {{FIRST_KEY_XB, ""}, {NEXT_KEY_XB, ""}, {NEXT_KEY_XB, ""}, {NEXT_KEY_XB, ""}},
       {"10", "20", "30", "8503"}},
      {"equal found then both ways",
       {{EQUAL_KEY_XB, "20"}, {NEXT_KEY_XB, ""}, {PREV_KEY_XB, ""}, {PREV_KEY_XB, ""}},
       {"ok", "30", "20", "10"}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    // Each walk starts on the first key, so no walk depends on the walk before it.
    key_code(FIRST_KEY_XB);  // a known cursor between walks
    for (size_t i = 0; i < walk.steps.size(); ++i) {
      const auto& [func, in] = walk.steps[i];
      std::string got;
      if (func == EQUAL_KEY_XB) {
        KeyResult r = key_code(func, key(in));
        got = r.status == 0 ? "ok" : std::to_string(r.status);
        EXPECT_EQ(key(in), r.key) << "EQUAL_KEY_XB never writes the key buffer";
      } else {
        got = step(func);
      }
      EXPECT_EQ(walk.expected[i], got) << "step " << i;
    }
  }
}

TEST_F(NavigationTest, FreshlyOpenedIndexHasNoPosition) {
  close_index();
  reopen();
  KeyResult current = key_code(CURRENT_KEY_XB);
  EXPECT_EQ(0, current.status);
  EXPECT_EQ(std::string(8, '\0'), current.key);
  EXPECT_EQ(0, current.record);
  // A fresh index has no position: PREV answers the top status and the following NEXT answers the
  // first key.
  EXPECT_EQ("8504", step(PREV_KEY_XB));
  EXPECT_EQ("10", step(NEXT_KEY_XB));
}

TEST_F(NavigationTest, EqualReturnsRecordAndCurrentKeyFollows) {
  KeyResult r = key_code(EQUAL_KEY_XB, key("20"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(20, r.record);
  KeyResult current = key_code(CURRENT_KEY_XB);
  EXPECT_EQ(key("20"), current.key);
  EXPECT_EQ(20, current.record);
  // A failing search leaves the current key alone.
  EXPECT_EQ(TX_KEY_NOT_FOUND, key_code(EQUAL_KEY_XB, key("21")).status);
  EXPECT_EQ(key("20"), key_code(CURRENT_KEY_XB).key);
}

TEST_F(NavigationTest, HeaderReReadClearsCursorButNotCurrentKey) {
  ASSERT_EQ(0, key_code(EQUAL_KEY_XB, key("20")).status);
  auto flush = make_pack<HandlePack>(FLUSH_INDEX_HEADER_XB);
  flush.handle = handle_;
  ASSERT_EQ(0, call(flush));
  auto reread = make_pack<HandlePack>(READ_INDEX_HEADER_XB);
  reread.handle = handle_;
  ASSERT_EQ(0, call(reread));
  // The header re-read keeps the current key but loses the cursor, so NEXT starts again at the
  // first key.
  EXPECT_EQ(key("20"), key_code(CURRENT_KEY_XB).key);
  EXPECT_EQ("10", step(NEXT_KEY_XB));
}

TEST_F(NavigationTest, EmptyIndexAnswers8505AndClearsCurrentKey) {
  key_code(FIRST_KEY_XB);
  for (int k : {10, 20, 30}) ASSERT_EQ(0, remove(key(std::to_string(k))));
  for (int32_t func : {FIRST_KEY_XB, EQUAL_KEY_XB, NEXT_KEY_XB, PREV_KEY_XB, LAST_KEY_XB,
                       GET_FIRST_XB, GET_NEXT_XB}) {
    // Each code answers the empty status, including the GET codes and EQUAL with a key that was
    // stored.
    EXPECT_EQ(TX_INDEX_EMPTY, key_code(func, key("10")).status) << func;
  }
  KeyResult current = key_code(CURRENT_KEY_XB);
  EXPECT_EQ(std::string(8, '\0'), current.key);
  EXPECT_EQ(0, current.record);
}

TEST_F(NavigationTest, ArgumentChecks) {
  auto pack = make_pack<AccessPack>(NEXT_KEY_XB);
  pack.handle = handle_;
  // A missing key buffer is reported even with a valid handle.
  EXPECT_EQ(TX_NO_KEY_BUFFER, call(pack));
  char buffer[64] = {};
  for (int32_t func : {FIRST_KEY_XB, EQUAL_KEY_XB, NEXT_KEY_XB, PREV_KEY_XB, LAST_KEY_XB,
                       CURRENT_KEY_XB, GET_FIRST_XB, STORE_KEY_XB, DELETE_KEY_XB}) {
    auto p = make_pack<AccessPack>(func);
    p.handle = 0;
    p.key_buffer = buffer;
    // A bad handle is both the return value and the status left in the pack.
    EXPECT_EQ(TX_BAD_HANDLE, call(p)) << func;
    EXPECT_EQ(TX_BAD_HANDLE, p.status) << func;
  }
  auto find = make_pack<AccessPack>(FIND_RECORD_KEY_XB);
  find.handle = handle_;
  find.key_buffer = buffer;
  // The missing record buffer is reported before the missing data file.
  EXPECT_EQ(TX_NO_RECORD_BUFFER, call(find));
  find.record_buffer = buffer;
  EXPECT_EQ(TX_NO_DATA_FILE, call(find));
}

TEST_F(NavigationTest, GetCodesOnIndexWithoutDataFileReturnKeyThen8306) {
  KeyResult r = key_code(GET_FIRST_XB);
  // Each GET code fills the key and record and moves the cursor before failing for want of a data
  // file, so GET_NEXT goes on to "20".
  EXPECT_EQ(TX_BAD_HANDLE, r.status);
  EXPECT_EQ(key("10"), r.key);
  EXPECT_EQ(10, r.record);
  r = key_code(GET_NEXT_XB);
  EXPECT_EQ(TX_BAD_HANDLE, r.status);
  EXPECT_EQ(key("20"), r.key);
  EXPECT_EQ(20, r.record);
  r = key_code(GET_EQUAL_XB, key("30"));
  EXPECT_EQ(TX_BAD_HANDLE, r.status);
  EXPECT_EQ(key("30"), r.key);
  EXPECT_EQ(30, r.record);
  EXPECT_EQ(key("30"), key_code(GET_LAST_XB).key);
  EXPECT_EQ(key("20"), key_code(GET_PREV_XB).key);
}

TEST_F(NavigationTest, ReseekOptionStepsFromTheCallersKey) {
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_OPTIONS, TX_OPTION_RESEEK));
  key_code(LAST_KEY_XB);
  // With the option set, NEXT and PREV step from the key in the buffer, not from the cursor on
  // "30".
  EXPECT_EQ("30", step(NEXT_KEY_XB, key("20")));
  EXPECT_EQ("10", step(PREV_KEY_XB, key("20")));
  // A buffer starting with 0 steps from the cursor.
  EXPECT_EQ("20", step(NEXT_KEY_XB));
  // A key that is gone (deleted by someone else): the search's status.
  ASSERT_EQ(0, remove(key("20")));
  EXPECT_EQ("8501", step(NEXT_KEY_XB, key("20")));
  EXPECT_EQ("8501", step(GET_PREV_XB, key("20")));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_OPTIONS, 0));
  key_code(FIRST_KEY_XB);
  // Keys are now 10 and 30, so from the first key NEXT gives 30 whatever the buffer holds.
  EXPECT_EQ("30", step(NEXT_KEY_XB, key("10")));  // option off: the buffer is not read
}

// High keys: a stored key equal to the high key makes LAST_KEY_XB walk
// forward from it, at most 512 steps.
TEST_F(BtreeTest, LastKeyWithAllOnesKeys) {
  open_new(IndexShape{});
  ASSERT_EQ(0, store(std::string(8, '\xFF'), 2));
  ASSERT_EQ(0, store(std::string(7, '\xFF') + '\xFE', 1));
  KeyResult r = key_code(LAST_KEY_XB);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string(8, '\xFF'), r.key);
  EXPECT_EQ(2, r.record);
  EXPECT_EQ(1, key_code(PREV_KEY_XB).record);
}

// A caller's order whose high key is a chosen stored key.
uint8_t g_high_key[64];
// Two null pointers ask for the high key, which the test sets in g_high_key; otherwise bytes
// compare ascending.
intptr_t compare_with_chosen_high(const void* a, const void* b, uint32_t length, int32_t) {
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(g_high_key);
  return std::memcmp(a, b, length);
}

TEST_F(BtreeTest, LastKeyOverrunsAfter512KeysAtTheHighKey) {
  ASSERT_EQ(0, set_sysvar(11, reinterpret_cast<intptr_t>(&compare_with_chosen_high)));
  open_new(IndexShape{512, 4, 11, false});
  // Big-endian packing makes memcmp order match numeric order.
  auto be = [](uint32_t v) {
    std::string k(4, '\0');
    for (int i = 0; i < 4; ++i) k[i] = char(v >> (24 - 8 * i));
    return k;
  };
  for (uint32_t v = 1; v <= 1000; ++v) ASSERT_EQ(0, store(be(v), int32_t(v)));
  struct Case {
    uint32_t high;
    int32_t status;
  };
  // A high key of 489 leaves 512 keys, 489 to 1000, to walk and succeeds; 488 leaves 513 and
  // overruns, and so does 1; 5000 lies above every key.
  for (const Case& c : {Case{489, 0}, Case{488, TX_LAST_KEY_OVERRUN}, Case{1, TX_LAST_KEY_OVERRUN},
                        Case{5000, 0}}) {
    std::string high = be(c.high);
    std::memcpy(g_high_key, high.data(), 4);
    KeyResult r = key_code(LAST_KEY_XB);
    EXPECT_EQ(c.status, r.status) << c.high;
    if (c.status == 0) {
      EXPECT_EQ(1000, r.record) << c.high;
    }
  }
  ASSERT_EQ(0, set_sysvar(11, 0));
  // Once the function is cleared, both the last-key walk and a search fail.
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, key_code(LAST_KEY_XB).status);
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, key_code(EQUAL_KEY_XB, be(3)).status);
}

TEST_F(BtreeTest, SortIdZeroCannotBeSearched) {
  open_new(IndexShape{512, 8, 0, false});
  // The first store into an empty index compares nothing, so it succeeds even with sort id 0.
  EXPECT_EQ(0, store(key("a"), 1));  // the first key needs no comparison
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, store(key("b"), 2));
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, key_code(EQUAL_KEY_XB, key("a")).status);
  EXPECT_EQ(TX_BAD_SORT_FUNCTION, key_code(LAST_KEY_XB).status);
  EXPECT_EQ(0, key_code(FIRST_KEY_XB).status);  // walking compares nothing
}

}  // namespace
}  // namespace tarvex::test
