// The index checker finds each kind of damage, and the key codes turn damaged
// trees into statuses instead of crashes or endless walks.
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "btree_fixture.h"
#include "index/ix3_format.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

class CheckerTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    open_new(IndexShape{});
    // 100 keys: a root over several leaves (nodes 1 to 7).
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(0, store(text(i), i));
    ASSERT_EQ("", check());
  }
  static std::string text(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%07d", i);
    return buffer;
  }
  uint32_t offset_of(uint32_t node) const { return 1024 + (node - 1) * 512; }
  void patch(uint32_t offset, const std::string& bytes) {
    patch_file_bytes(name_, offset, bytes);
    invalidate_node_cache(icb());
  }
  // Offset of child j of a node.
  uint32_t child_offset(uint32_t node, uint32_t j) const { return offset_of(node) + 1 + j * 16; }
  IndexFault fault() const {
    IndexCheckReport report;
    (void)check_index(icb(), &report);
    return report.fault;
  }
};

TEST_F(CheckerTest, ReportsEachKindOfDamage) {
  const uint32_t root = root_node(icb());
  const std::string root_node_bytes = node_bytes(root);
  const uint32_t first_leaf =
      ix3::load_u32le(reinterpret_cast<const uint8_t*>(root_node_bytes.data()) + 1);
  const uint32_t second_leaf =
      ix3::load_u32le(reinterpret_cast<const uint8_t*>(root_node_bytes.data()) + 1 + 16);
  const std::string original = file_bytes();
  struct Damage {
    const char* name;
    std::function<void()> apply;
    IndexFault expected;
  };
  const std::vector<Damage> damages = {
      {"keys swapped in a leaf",
       [&] {
         patch(offset_of(first_leaf) + 5, text(2));
         patch(offset_of(first_leaf) + 5 + 16, text(1));
       },
       IndexFault::kKeyOrder},
      {"leaf key above its separator", [&] { patch(offset_of(first_leaf) + 5, text(99)); },
       IndexFault::kKeyOrder},
      {"entry count above keys per node", [&] { patch(offset_of(first_leaf), "\x20"); },
       IndexFault::kEntryCount},
      {"node without entries in the tree",
       [&] { patch(offset_of(second_leaf), std::string(1, '\0')); }, IndexFault::kEntryCount},
      {"child beyond the next node", [&] { patch(child_offset(root, 0), le32(next_node(icb()))); },
       IndexFault::kChildOutside},
      {"child reached twice", [&] { patch(child_offset(root, 1), le32(first_leaf)); },
       IndexFault::kChildTwice},
      {"child links back to the root", [&] { patch(child_offset(first_leaf, 0), le32(root)); },
       IndexFault::kChildTwice},
      {"key count", [&] { set_key_count(icb(), 101); }, IndexFault::kKeyCount},
      {"free list holds the root", [&] { set_free_head(icb(), root); }, IndexFault::kFreeInUse},
      {"free list beyond the file", [&] { set_free_head(icb(), 5000); }, IndexFault::kFreeOutside},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const uint32_t count = key_count(icb());
    damage.apply();
    EXPECT_EQ(damage.expected, fault());
    EXPECT_NE("", check());
    // Undo: the original file and header fields.
    patch(0, original);
    set_key_count(icb(), count);
    set_free_head(icb(), 0);
    ASSERT_EQ("", check());
  }
}

TEST_F(CheckerTest, FreeListLoop) {
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(0, remove(text(i)));
  std::vector<uint32_t> freed = free_list();
  ASSERT_GE(freed.size(), 3u);
  ASSERT_EQ("", check());
  patch(offset_of(freed[2]), le32(freed[0]));
  EXPECT_EQ(IndexFault::kFreeLoop, fault());
}

TEST_F(CheckerTest, ReadsButNeverWrites) {
  ASSERT_EQ(0, key_code(EQUAL_KEY_XB, text(50)).status);
  const IndexCursor cursor = icb()->cursor;
  const uint32_t cached = icb()->cached_node;
  FaultVectors faults;
  ASSERT_EQ("", check());
  EXPECT_EQ(0u, faults.calls(Service::kWrite));
  EXPECT_GT(faults.calls(Service::kRead), 0u);
  EXPECT_EQ(cached, icb()->cached_node);
  EXPECT_EQ(0, std::memcmp(&cursor, &icb()->cursor, sizeof cursor));
  EXPECT_EQ(text(51), key_code(NEXT_KEY_XB).key);
  // A read that fails is reported with its status.
  faults.fail_at(Service::kRead, 2, 5);
  IndexCheckReport report;
  EXPECT_EQ(5, check_index(icb(), &report));
  EXPECT_EQ(IndexFault::kUnreadable, report.fault);
}

// Damaged trees give statuses, never a crash or an endless walk.
TEST_F(CheckerTest, KeyCodesOnDamagedTrees) {
  const uint32_t root = root_node(icb());
  const std::string root_bytes = node_bytes(root);
  const uint32_t first_leaf =
      ix3::load_u32le(reinterpret_cast<const uint8_t*>(root_bytes.data()) + 1);
  // A child link that loops back up: refused at the first descent into it.
  patch(child_offset(first_leaf, 0), le32(root));
  EXPECT_EQ(kDamagedIndex, key_code(FIRST_KEY_XB).status);
  EXPECT_EQ(kDamagedIndex, key_code(EQUAL_KEY_XB, text(0)).status);
  EXPECT_EQ(kDamagedIndex, store(text(0), 1));
  patch(child_offset(first_leaf, 0), le32(0));
  // An entry count that cannot fit in the node.
  patch(offset_of(first_leaf), "\xFF");
  EXPECT_EQ(kDamagedIndex, key_code(FIRST_KEY_XB).status);
  EXPECT_EQ(kDamagedIndex, key_code(EQUAL_KEY_XB, text(3)).status);
  EXPECT_EQ(kDamagedIndex, remove(text(3)));
  // A root that is node 0 while keys are counted.
  patch(offset_of(first_leaf), "\x10");
  set_root_node(icb(), 0);
  EXPECT_EQ(TX_READ_NODE_ZERO, key_code(LAST_KEY_XB).status);
  EXPECT_EQ(IndexFault::kKeyCount, fault());
}

// A walk back over a link that loops up the tree ends in a status before it
// hands out any key twice.
TEST_F(CheckerTest, BackwardWalkOverALoopStops) {
  const uint32_t root = root_node(icb());
  const std::string root_bytes = node_bytes(root);
  const uint32_t last_leaf = ix3::load_u32le(reinterpret_cast<const uint8_t*>(root_bytes.data()) +
                                             1 + 16 * uint8_t(root_bytes[0]));
  patch(child_offset(last_leaf, 3), le32(root));
  std::set<std::string> seen;
  KeyResult step = key_code(LAST_KEY_XB);
  int walked = 0;
  while (step.status == 0 && walked < 1000) {
    EXPECT_TRUE(seen.insert(step.key).second) << "key " << step.key << " handed out twice";
    step = key_code(PREV_KEY_XB);
    ++walked;
  }
  EXPECT_EQ(kDamagedIndex, step.status);
  EXPECT_LT(walked, 100);
}

// Stores into a tree whose header disagrees with it are refused before a node
// in use is handed out again, and leave the file as it was.
TEST_F(CheckerTest, StoresIntoInconsistentTreesChangeNothing) {
  const uint32_t root = root_node(icb());
  const uint32_t nodes = next_node(icb());
  const std::string original = file_bytes();
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"next node below the nodes in use", [&] { set_next_node(icb(), 2); }},
      {"free-list head at the root", [&] { set_free_head(icb(), root); }},
      {"free-list head at a leaf", [&] { set_free_head(icb(), root == 1 ? 2 : 1); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply();
    icb()->tree_trusted = false;  // as after reading the damaged header from the file
    // Enough keys into one leaf to split it.
    int32_t status = 0;
    for (int i = 0; i < 40 && status == 0; ++i)
      status = store("K000005" + std::string(1, char('A' + i)), 1);
    EXPECT_EQ(kDamagedIndex, status);
    if (status != 0) {
      // Every store before the refused one went into a leaf with room;
      // the refused one changed nothing.
      std::string before = file_bytes();
      EXPECT_EQ(kDamagedIndex, store("K000005z", 1));
      EXPECT_EQ(before, file_bytes());
    }
    patch(0, original);
    set_free_head(icb(), 0);
    set_next_node(icb(), nodes);
    set_key_count(icb(), 100);
    set_root_node(icb(), root);
    ASSERT_EQ("", check());
  }
}

// A chain of 17 one-entry nodes is a sorted tree too deep for a search.
TEST_F(BtreeTest, TreeDeeperThanAPathHolds) {
  open_new(IndexShape{});
  std::string nodes;
  for (uint32_t n = 1; n <= 17; ++n) {
    std::string node(1, '\x01');
    node += le32(n < 17 ? n + 1 : 0);
    char key[16];
    std::snprintf(key, sizeof key, "K%07u", 18 - n);
    node += std::string(key) + le32(18 - n) + le32(0);
    node.resize(512, '\0');
    nodes += node;
  }
  patch_file_bytes(name_, 1024, nodes);
  set_root_node(icb(), 1);
  set_key_count(icb(), 17);
  set_next_node(icb(), 18);
  IndexCheckReport report;
  EXPECT_EQ(kDamagedIndex, check_index(icb(), &report));
  EXPECT_EQ(IndexFault::kTooDeep, report.fault);
  EXPECT_EQ(TX_TREE_TOO_DEEP, key_code(FIRST_KEY_XB).status);
  EXPECT_EQ(TX_TREE_TOO_DEEP, key_code(EQUAL_KEY_XB, "K0000001").status);
  KeyResult last = key_code(LAST_KEY_XB);
  EXPECT_EQ(0, last.status);
  EXPECT_EQ("K0000017", last.key);
  EXPECT_EQ(0, key_code(EQUAL_KEY_XB, "K0000002").status);  // 15 ancestors: still found
}

}  // namespace
}  // namespace tarvex::test
