// Node input/output failures in the middle of key operations, injected
// through the vector table.
#include <cstdio>

#include "btree_fixture.h"
#include "index/node_cache.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

class FailureTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    open_new(IndexShape{});
    for (int i = 1; i <= 200; ++i) ASSERT_EQ(0, store(text(i), i));
  }
  static std::string text(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%07d", i);
    return buffer;
  }
  // Empties the node cache (not the one-node buffer), so that the next
  // operation reads from the file every node it leaves its buffer for.
  void forget_cached_nodes() { node_cache_clear(icb()->cache); }
};

// A read failure leaves the cursor and the current key where they were, so
// that the walk resumes without skipping or repeating a key.
TEST_F(FailureTest, WalksResumeAfterAReadFailure) {
  for (int32_t forward : {1, 0}) {
    SCOPED_TRACE(forward);
    FaultVectors faults;
    int expected = forward ? 1 : 200;
    ASSERT_EQ(text(expected), key_code(forward ? FIRST_KEY_XB : LAST_KEY_XB).key);
    int failures = 0;
    for (;;) {
      faults.reset();
      forget_cached_nodes();
      faults.fail_at(Service::kRead, 1, 5);
      KeyResult r = key_code(forward ? NEXT_KEY_XB : PREV_KEY_XB);
      if (r.status == 5) {
        ++failures;
        EXPECT_EQ(text(expected), key_code(CURRENT_KEY_XB).key);
        faults.reset();
        r = key_code(forward ? NEXT_KEY_XB : PREV_KEY_XB);
      }
      if (r.status != 0) {
        EXPECT_EQ(forward ? TX_END_OF_INDEX : TX_TOP_OF_INDEX, r.status);
        break;
      }
      expected += forward ? 1 : -1;
      ASSERT_EQ(text(expected), r.key);
    }
    EXPECT_EQ(forward ? 200 : 1, expected);
    EXPECT_GT(failures, 5);
  }
}

TEST_F(FailureTest, FailedSearchKeepsTheCursor) {
  ASSERT_EQ(0, key_code(EQUAL_KEY_XB, text(100)).status);
  FaultVectors faults;
  forget_cached_nodes();
  faults.fail_at(Service::kRead, 1, 5);
  EXPECT_EQ(5, key_code(EQUAL_KEY_XB, text(7)).status);
  faults.reset();
  EXPECT_EQ(text(100), key_code(CURRENT_KEY_XB).key);
  EXPECT_EQ(text(101), key_code(NEXT_KEY_XB).key);
}

TEST_F(FailureTest, FailedNodeWriteChangesNoCount) {
  FaultVectors faults;
  const std::string before = file_bytes();
  faults.fail_at(Service::kWrite, 1, 28);
  EXPECT_EQ(28, store(text(1000), 1000));
  EXPECT_EQ(200u, key_count(icb()));
  EXPECT_EQ(before, file_bytes());
  faults.reset();
  faults.fail_at(Service::kWrite, 1, 28);
  EXPECT_EQ(28, remove(text(150)));
  EXPECT_EQ(200u, key_count(icb()));
  faults.reset();
  EXPECT_EQ("", check());
  EXPECT_EQ(0, store(text(1000), 1000));
  EXPECT_EQ(0, remove(text(150)));
  EXPECT_EQ("", check());
}

}  // namespace
}  // namespace tarvex::test
