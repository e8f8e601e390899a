// The node cache behind the node buffer: what it keeps when a set is full,
// and that a header re-read forgets it, so that changes made through another
// handle (or another process) are seen.
#include "index/node_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "btree_fixture.h"
#include "index/ix3_format.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// A node image whose bytes tell interior nodes (child 0 set) from leaves.
std::vector<uint8_t> node_image(uint32_t size, uint8_t fill, bool leaf) {
  std::vector<uint8_t> node(size, fill);
  ix3::store_u32le(node.data() + ix3::kNodeChild0, leaf ? 0 : 77);
  return node;
}

TEST(NodeCacheUnit, FullSetGivesUpItsOldestLeafBeforeAnyInteriorNode) {
  constexpr uint32_t kSize = 512;
  std::vector<uint8_t> memory(node_cache_size(kSize), 0xEE);  // content is not trusted
  NodeCache* cache = node_cache_place(memory.data(), kSize);
  const uint32_t sets = cache->sets;
  auto number = [&](uint32_t way) { return 5 + way * sets; };  // all in one set

  for (uint32_t way = 0; way < kNodeCacheWays; ++way) {
    const bool leaf = way == 2 || way == 5;
    node_cache_store(cache, number(way), node_image(kSize, uint8_t(way), leaf).data());
  }
  ASSERT_NE(nullptr, node_cache_find(cache, number(2)));  // leaf 5 is now the older leaf

  node_cache_store(cache, number(8), node_image(kSize, 8, false).data());
  EXPECT_EQ(nullptr, node_cache_find(cache, number(5)));
  node_cache_store(cache, number(9), node_image(kSize, 9, false).data());
  EXPECT_EQ(nullptr, node_cache_find(cache, number(2)));
  // No leaf left: the least recently used interior node goes (node 0's way).
  node_cache_store(cache, number(10), node_image(kSize, 10, true).data());
  EXPECT_EQ(nullptr, node_cache_find(cache, number(0)));

  for (uint32_t way : {1u, 3u, 4u, 6u, 7u, 8u, 9u, 10u}) {
    const uint8_t* bytes = node_cache_find(cache, number(way));
    ASSERT_NE(nullptr, bytes) << way;
    EXPECT_EQ(uint8_t(way), bytes[100]) << way;
  }
  // A node of another set is untouched by all this; a dropped node is gone.
  node_cache_store(cache, 6, node_image(kSize, 66, true).data());
  node_cache_drop(cache, number(7));
  EXPECT_EQ(nullptr, node_cache_find(cache, number(7)));
  ASSERT_NE(nullptr, node_cache_find(cache, 6));
  node_cache_clear(cache);
  EXPECT_EQ(nullptr, node_cache_find(cache, 6));
}

class NodeCacheTest : public BtreeTest {
 protected:
  static std::string text(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%07d", i);
    return buffer;
  }
  std::vector<std::string> walk(int32_t handle) {
    std::swap(handle, handle_);
    std::vector<std::string> keys;
    for (KeyResult r = key_code(FIRST_KEY_XB); r.status == 0; r = key_code(NEXT_KEY_XB)) {
      keys.push_back(r.key);
    }
    std::swap(handle, handle_);
    return keys;
  }
  void handle_call(int32_t func, int32_t handle) {
    auto pack = make_pack<HandlePack>(func);
    pack.handle = handle;
    ASSERT_EQ(0, call(pack));
  }
};

TEST_F(NodeCacheTest, HeaderReReadSeesWhatAnotherHandleChanged) {
  open_new(IndexShape{});
  for (int i = 1; i <= 400; ++i) ASSERT_EQ(0, store(text(i), i));
  handle_call(FLUSH_INDEX_HEADER_XB, handle_);
  const int32_t first = handle_;
  reopen();  // a second handle on the same file
  const int32_t second = handle_;
  handle_ = first;
  ASSERT_EQ(400u, walk(first).size());  // every node of the tree passed the cache

  handle_ = second;
  std::vector<std::string> expected;
  for (int i = 1; i <= 400; ++i) {
    if (i % 3 == 0) {
      ASSERT_EQ(0, remove(text(i)));
    }
  }
  for (int i = 401; i <= 700; ++i) ASSERT_EQ(0, store(text(i), i));
  handle_call(FLUSH_INDEX_HEADER_XB, second);
  for (int i = 1; i <= 700; ++i) {
    if (i > 400 || i % 3 != 0) expected.push_back(text(i));
  }
  ASSERT_EQ(expected, walk(second));

  handle_ = first;
  handle_call(READ_INDEX_HEADER_XB, first);
  EXPECT_EQ(expected, walk(first));
  EXPECT_EQ("", check());
}

// Keys stored in order fill leaves that follow each other in the file: a
// walk in either direction reads several of them per transfer, and still
// delivers every key once, in order, up to the tree's ends.
TEST_F(NodeCacheTest, WalksReadNeighbouringLeavesAhead) {
  open_new(IndexShape{});
  constexpr int kKeys = 3000;
  for (int i = 1; i <= kKeys; ++i) ASSERT_EQ(0, store(text(i), i));
  close_index();
  reopen();
  const uint32_t nodes = uint32_t((file_bytes().size() - ix3::kHeaderSize) / 512);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    handle_call(READ_INDEX_HEADER_XB, handle_);
    FaultVectors counting;
    int expected = forward ? 1 : kKeys;
    KeyResult r = key_code(forward ? FIRST_KEY_XB : LAST_KEY_XB);
    for (; r.status == 0; r = key_code(forward ? NEXT_KEY_XB : PREV_KEY_XB)) {
      ASSERT_EQ(text(expected), r.key);
      expected += forward ? 1 : -1;
    }
    EXPECT_EQ(forward ? TX_END_OF_INDEX : TX_TOP_OF_INDEX, r.status);
    EXPECT_EQ(forward ? kKeys + 1 : 0, expected);
    EXPECT_LT(counting.calls(Service::kRead), nodes / 4) << nodes << " nodes";
  }
}

// A tree larger than the first cache would read nearly every leaf from the
// file. Stored at scattered keys, it keeps using every node, and its cache
// grows with it, keeping the nodes it held, so that the stores read nothing
// back, and once every node passed through it, lookups read nothing either.
// Stored in key order, or scattered within blocks of keys that follow each
// other, it only ever uses its right edge: its cache stays at the first size
// (the upper nodes of the parts left behind give way), and the stores read
// nothing back all the same.
TEST_F(NodeCacheTest, ATreeThatOutgrowsTheFirstCacheIsServedFromALargerOne) {
  struct Order {
    const char* name;
    bool scattered;
    int block;  // keys are scattered within blocks of this many
    int keys;
    uint32_t length;  // of a key: long keys make many upper nodes
  };
  for (const Order o :
       {Order{"scattered", true, 60000, 60000, 8}, Order{"in key order", false, 1, 60000, 8},
        Order{"in blocks", false, 1000, 40000, 60}}) {
    SCOPED_TRACE(o.name);
    const bool scattered = o.scattered;
    const int kKeys = o.keys;
    IndexShape shape;
    shape.key_length = o.length;
    open_new(shape, std::string(o.name) + ".ix3");
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      const int base = i / o.block * o.block, within = i % o.block;
      order[i] = base + (within * 7919) % o.block + 1;
    }
    {
      FaultVectors counting;
      for (int i : order) ASSERT_EQ(0, store(text(i), i));
      EXPECT_EQ(0u, counting.calls(Service::kRead));
    }
    ASSERT_GT(file_bytes().size(), size_t{kNodeCacheBytes} + ix3::kHeaderSize);
    EXPECT_EQ(scattered, icb()->cache->capacity > kNodeCacheBytes);
    if (scattered) {
      for (int i = 1; i <= kKeys; ++i) ASSERT_EQ(0, key_code(EQUAL_KEY_XB, text(i)).status) << i;
      FaultVectors counting;
      for (int i : order) {
        const KeyResult r = key_code(EQUAL_KEY_XB, text(i));
        ASSERT_EQ(0, r.status) << i;
        ASSERT_EQ(i, r.record) << i;
      }
      EXPECT_EQ(0u, counting.calls(Service::kRead));
    }
    EXPECT_EQ("", check());
    close_index();
  }
}

}  // namespace
}  // namespace tarvex::test
