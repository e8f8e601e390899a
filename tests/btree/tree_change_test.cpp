// A key store or delete is all or nothing: with the n-th node read or write
// failing, for every n the operation reaches, the index afterwards holds
// exactly the keys it held before and passes the checker. The keys are chosen
// so that stores split nodes and deletes move successors up and merge nodes.
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "index/node_cache.h"
#include "index/tree_journal.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

class TreeChangeTest : public BtreeTest {
 protected:
  std::vector<std::pair<std::string, int32_t>> walk() {
    std::vector<std::pair<std::string, int32_t>> keys;
    for (KeyResult r = key_code(FIRST_KEY_XB); r.status == 0; r = key_code(NEXT_KEY_XB)) {
      keys.emplace_back(r.key, r.record);
    }
    return keys;
  }

  // Runs `operation` with the n-th call of `service` failing, n = 1, 2, ...,
  // until a run completes without the fault firing; after every failed run
  // the index must be as before. Returns the number of faults that fired.
  template <typename Operation>
  int faults_leave_index_unchanged(Service service, Operation operation) {
    int fired = 0;
    for (uint32_t n = 1;; ++n) {
      auto before = walk();
      FaultVectors faults;
      faults.fail_at(service, n, 5);
      int32_t status = operation();
      bool hit = faults.fired();
      faults.disarm_all();
      if (!hit) {
        EXPECT_EQ(0, status);
        return fired;
      }
      ++fired;
      EXPECT_NE(0, status) << "call " << n;
      EXPECT_EQ(before, walk()) << "call " << n;
      EXPECT_EQ("", check()) << "call " << n;
      if (::testing::Test::HasFailure()) return fired;
    }
  }
};

TEST_F(TreeChangeTest, StoresAndDeletesSurviveAnySingleFault) {
  open_new({512, 8, 1, false});
  std::mt19937 random(20261215);
  std::set<std::string> stored;
  auto make_key = [&] {
    char text[16];
    std::snprintf(text, sizeof text, "%08u", unsigned(random() % 100000000u));
    return std::string(text);
  };
  // A tree of three levels (31 keys per node).
  while (stored.size() < 1000) {
    std::string key = make_key();
    if (stored.insert(key).second) {
      ASSERT_EQ(0, store(key, int32_t(stored.size())));
    }
  }
  int fired = 0;
  for (Service service : {Service::kWrite, Service::kRead, Service::kSeek}) {
    for (int i = 0; i < 25; ++i) {
      std::string key = make_key();
      if (!stored.insert(key).second) continue;
      fired += faults_leave_index_unchanged(service, [&] { return store(key, 7); });
    }
    // Deleting many keys from one end empties and merges nodes.
    for (int i = 0; i < 40 && !stored.empty(); ++i) {
      std::string key = *stored.begin();
      stored.erase(stored.begin());
      fired += faults_leave_index_unchanged(service, [&] { return remove(key); });
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(fired, 0);
  EXPECT_EQ(stored.size(), walk().size());
}

// The before-image of a node comes from the node cache when it holds the
// node and from the file when it does not; either way a failed change puts
// the node back as it was.
TEST_F(TreeChangeTest, AFailedChangeRestoresANodeWithOrWithoutItsCachedCopy) {
  for (bool cache_emptied : {false, true}) {
    SCOPED_TRACE(cache_emptied ? "cache emptied" : "node cached");
    open_new({512, 8, 1, false}, cache_emptied ? "emptied.ix3" : "cached.ix3");
    for (int i = 0; i < 100; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%08d", i * 7919 % 100000);
      ASSERT_EQ(0, store(text, i + 1));
    }
    const auto before = walk();
    IndexControlBlock* index = icb();
    const uint32_t root = root_node(index);
    {
      TreeChange change(index);
      ASSERT_EQ(0, load_node(index, root));
      ix3::store_u32le(ix3::node_key(index->node, key_length(index), 0) + 8, 999999);
      if (cache_emptied) node_cache_clear(index->cache);
      ASSERT_EQ(0, write_node(index, root));
      EXPECT_EQ(TX_SHORT_READ, change.finish(TX_SHORT_READ));
    }
    EXPECT_EQ(before, walk());
    EXPECT_EQ("", check());
  }
}

}  // namespace
}  // namespace tarvex::test
