// Key insertion and deletion: node contents after a split, the free list
// after deletions, merges and the no-merge flag, the duplicate enumeration.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "btree_fixture.h"
#include "index/btree.h"
#include "index/ix3_format.h"

namespace tarvex::test {
namespace {

std::string k7(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", n);
  return text;
}

// A node image: count, child 0, then (key, record, child after) per entry,
// zero-filled to the node size.
std::string node_image(uint32_t child0, const std::vector<int>& keys,
                       const std::vector<uint32_t>& children_after = {}) {
  std::string bytes(1, char(keys.size()));
  bytes += le32(child0);
  for (size_t i = 0; i < keys.size(); ++i) {
    bytes += k7(keys[i]) + le32(uint32_t(keys[i]));
    bytes += le32(i < children_after.size() ? children_after[i] : 0);
  }
  bytes.resize(512, '\0');
  return bytes;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST_F(BtreeTest, FirstKeyGoesIntoNodeOneAsRoot) {
  open_new(IndexShape{});
  EXPECT_EQ(1024u + 512u, file_bytes().size());
  ASSERT_EQ(0, store(k7(5), 5));
  EXPECT_EQ(1u, root_node(icb()));
  EXPECT_EQ(2u, next_node(icb()));
  EXPECT_EQ(1024u + 512u, file_bytes().size());
  EXPECT_EQ(std::string("\x01\0\0\0\0K0000005\x05\0\0\0\0\0\0\0", 21), node_bytes(1).substr(0, 21));
}

TEST_F(BtreeTest, ThirtySecondKeySplitsTheRootLeaf) {
  open_new(IndexShape{});
  ASSERT_EQ(31u, keys_per_node(icb()));
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(0, store(k7(i), i));
  EXPECT_EQ(node_image(0, range(1, 31)), node_bytes(1));
  ASSERT_EQ(0, store(k7(32), 32));
  EXPECT_EQ(node_image(0, range(1, 16)), node_bytes(1));
  EXPECT_EQ(node_image(0, range(18, 32)), node_bytes(2));
  // The new root: one entry, K0000017, between nodes 1 and 2.
  EXPECT_EQ(std::string("\x01\x01\0\0\0K0000017\x11\0\0\0\x02\0\0\0", 21),
            node_bytes(3).substr(0, 21));
  EXPECT_EQ(node_image(1, {17}, {2}), node_bytes(3));
  EXPECT_EQ(3u, root_node(icb()));
  EXPECT_EQ(4u, next_node(icb()));
  EXPECT_EQ(32u, key_count(icb()));
  EXPECT_EQ(1024u + 3 * 512u, file_bytes().size());
  // The cursor and current key are on the stored key.
  EXPECT_EQ(k7(32), key_code(CURRENT_KEY_XB).key);
  EXPECT_EQ(TX_END_OF_INDEX, key_code(NEXT_KEY_XB).status);
  EXPECT_EQ("", check());
}

TEST_F(BtreeTest, StoringAStoredKeyChangesNothingButTheFlag) {
  open_new(IndexShape{});
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(0, store(k7(i), i));
  auto flush = make_pack<HandlePack>(FLUSH_INDEX_HEADER_XB);
  flush.handle = handle_;
  ASSERT_EQ(0, call(flush));
  const std::string before = file_bytes();
  EXPECT_EQ(TX_KEY_EXISTS, store(k7(17), 99));
  EXPECT_EQ(TX_KEY_EXISTS, store(k7(40), 99));
  EXPECT_TRUE(header_changed(icb()));
  EXPECT_EQ(before, file_bytes());
  EXPECT_EQ(40u, key_count(icb()));
}

TEST_F(BtreeTest, RecordZero) {
  open_new(IndexShape{});
  EXPECT_EQ(0, store(k7(1), 0));  // no data file: record 0 is a record like any
  EXPECT_EQ(0, key_code(FIRST_KEY_XB).record);
}

TEST_F(BtreeTest, RecordZeroRefusedWhenBoundToADataFile) {
  open_new_bound(IndexShape{});
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, store("ABCDEF", 0));
  EXPECT_EQ(0u, key_count(icb()));
  EXPECT_EQ(0u, root_node(icb()));
  EXPECT_EQ(1u, next_node(icb())) << "a refused first key takes no node";
  EXPECT_EQ(0, store("ABCDEF", 1));
  EXPECT_EQ(TX_BAD_RECORD_NUMBER, store("ABCDEG", 0));
  EXPECT_EQ(1u, key_count(icb()));
}

TEST_F(BtreeTest, DeleteAbsentOrFromEmpty) {
  open_new(IndexShape{});
  EXPECT_EQ(TX_INDEX_EMPTY, remove(k7(1)));
  EXPECT_TRUE(header_changed(icb()));
  ASSERT_EQ(0, store(k7(1), 1));
  EXPECT_EQ(TX_KEY_NOT_FOUND, remove(k7(2)));
  EXPECT_EQ(1u, key_count(icb()));
}

TEST_F(BtreeTest, DeletingEveryKeyPutsEveryNodeOnTheFreeList) {
  for (uint32_t node_size : {512u, 2048u}) {
    SCOPED_TRACE(node_size);
    open_new(IndexShape{node_size, 8, 1, false}, "n" + std::to_string(node_size) + ".ix3");
    std::vector<int> keys = range(1, 3000);
    std::mt19937 random(7);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int k : keys) ASSERT_EQ(0, store(k7(k), k));
    const uint32_t nodes = next_node(icb()) - 1;
    ASSERT_GT(nodes, 20u);
    std::shuffle(keys.begin(), keys.end(), random);
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(0, remove(k7(keys[i])));
      if (i % 500 == 0) {
        ASSERT_EQ("", check());
      }
    }
    EXPECT_EQ(0u, root_node(icb()));
    EXPECT_EQ(0u, key_count(icb()));
    EXPECT_EQ(size_t(1024) + size_t(nodes) * node_size, file_bytes().size());
    std::vector<uint32_t> freed = free_list();
    std::set<uint32_t> distinct(freed.begin(), freed.end());
    EXPECT_EQ(nodes, freed.size());
    EXPECT_EQ(nodes, distinct.size());
    EXPECT_EQ("", check());
    // The most recently freed node becomes the next root.
    const uint32_t head = free_head(icb());
    ASSERT_EQ(0, store(k7(1), 1));
    EXPECT_EQ(head, root_node(icb()));
    EXPECT_EQ(nodes + 1, next_node(icb()));
    EXPECT_EQ(freed[1], free_head(icb()));
    close_index();
  }
}

TEST_F(BtreeTest, DeletingAnInteriorKeyMovesItsSuccessorUp) {
  open_new(IndexShape{});
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(0, store(k7(i), i));
  ASSERT_EQ(node_image(1, {17}, {2}), node_bytes(3));
  ASSERT_EQ(0, remove(k7(17)));
  EXPECT_EQ(node_image(1, {18}, {2}), node_bytes(3));
  EXPECT_EQ(node_image(0, range(19, 40)), node_bytes(2));
  // The cursor is at the gap where K0000017 was, after the last key of node 1.
  KeyResult current = key_code(CURRENT_KEY_XB);
  EXPECT_EQ(std::string(8, '\0'), current.key);
  EXPECT_EQ(k7(18), key_code(NEXT_KEY_XB).key);
  EXPECT_EQ("", check());
}

TEST_F(BtreeTest, DeleteLeavesTheFollowingKeyOfTheNodeAsCurrent) {
  open_new(IndexShape{});
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(0, store(k7(i), i));
  ASSERT_EQ(0, remove(k7(4)));
  KeyResult current = key_code(CURRENT_KEY_XB);
  EXPECT_EQ(k7(5), current.key);
  EXPECT_EQ(5, current.record);
  EXPECT_EQ(k7(5), key_code(NEXT_KEY_XB).key);
  ASSERT_EQ(0, remove(k7(7)));
  EXPECT_EQ(k7(6), key_code(PREV_KEY_XB).key);
}

TEST_F(BtreeTest, UnderfullNodeMergesWithItsSibling) {
  open_new(IndexShape{});
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(0, store(k7(i), i));
  // Right leaf 18..32 (15 entries, below 31 div 2 = 15 after one deletion):
  // merging it with the left leaf (16) and the root's entry makes 31.
  ASSERT_EQ(0, remove(k7(32)));
  EXPECT_EQ(1u, root_node(icb()));
  std::vector<int> keys = range(1, 31);
  EXPECT_EQ(node_image(0, keys), node_bytes(1));
  EXPECT_EQ((std::vector<uint32_t>{3, 2}), free_list()) << "the root emptied after the merge";
  EXPECT_EQ("", check());
}

TEST_F(BtreeTest, NoMergeFlagFreesOnlyEmptiedNodes) {
  open_new(IndexShape{});
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(0, store(k7(i), i));
  icb()->head.state_flags |= kStateNoMerge;
  for (int i = 32; i >= 19; --i) ASSERT_EQ(0, remove(k7(i)));
  EXPECT_TRUE(free_list().empty());
  EXPECT_EQ(node_image(0, {18}), node_bytes(2));
  // Emptying the right leaf frees it and leaves an empty subtree in the root.
  ASSERT_EQ(0, remove(k7(18)));
  EXPECT_EQ((std::vector<uint32_t>{2}), free_list());
  EXPECT_EQ(node_image(1, {17}, {0}), node_bytes(3));
  EXPECT_EQ("", check());
  // Walks cross the empty subtree both ways.
  EXPECT_EQ(k7(17), key_code(LAST_KEY_XB).key);
  EXPECT_EQ(k7(16), key_code(PREV_KEY_XB).key);
  EXPECT_EQ(k7(17), key_code(NEXT_KEY_XB).key);
  EXPECT_EQ(TX_END_OF_INDEX, key_code(NEXT_KEY_XB).status);
  // A key above 17 goes into the root itself, beside the empty subtree.
  ASSERT_EQ(0, store(k7(20), 20));
  EXPECT_EQ(node_image(1, {17, 20}, {0, 0}), node_bytes(3));
  EXPECT_EQ(k7(17), key_code(PREV_KEY_XB).key);
  EXPECT_EQ(k7(20), key_code(NEXT_KEY_XB).key);
  EXPECT_EQ("", check());
}

// Duplicate enumeration: keys of 6 data bytes and a 2-byte enumerator.
class EnumerationTest : public BtreeTest {
 protected:
  void SetUp() override {
    BtreeTest::SetUp();
    open_new(IndexShape{512, 8, 1, true});
  }
  // Stores `data` with enumerator 0 through the enumeration; returns the
  // enumerator it got, or -status.
  int enumerated(const std::string& data, uint32_t record) {
    std::string k = data + std::string(2, '\0');
    const int32_t status =
        store_key_enumerated(icb(), reinterpret_cast<uint8_t*>(k.data()), record);
    if (status != 0) return -status;
    return (uint8_t(k[6]) << 8) | uint8_t(k[7]);
  }
  static std::string with(const std::string& data, int enumerator) {
    return data + char(enumerator >> 8) + char(enumerator & 0xFF);
  }
};

TEST_F(EnumerationTest, EnumeratorsCountUpAndAreReused) {
  EXPECT_EQ(0, enumerated("SMITH ", 1));
  EXPECT_EQ(1, enumerated("SMITH ", 2));
  EXPECT_EQ(2, enumerated("SMITH ", 3));
  EXPECT_EQ(0, enumerated("SMITHS", 4));
  EXPECT_EQ(0, enumerated("JONES ", 5));
  ASSERT_EQ(0, remove(with("SMITH ", 2)));
  EXPECT_EQ(2, enumerated("SMITH ", 6));
  ASSERT_EQ(0, remove(with("SMITH ", 0)));
  EXPECT_EQ(0, enumerated("SMITH ", 7));
  ASSERT_EQ(0, remove(with("SMITH ", 1)));
  EXPECT_EQ(3, enumerated("SMITH ", 8)) << "only 0 and the highest are reused";
  EXPECT_EQ(with("SMITH ", 3), key_code(CURRENT_KEY_XB).key);
  EXPECT_EQ(8, key_code(CURRENT_KEY_XB).record);
  EXPECT_EQ("", check());
}

TEST_F(EnumerationTest, ExhaustedEnumerator) {
  ASSERT_EQ(0, store(with("SMITH ", 0), 1));
  ASSERT_EQ(0, store(with("SMITH ", 0xFFFF), 2));
  EXPECT_EQ(-TX_ENUMERATOR_EXHAUSTED, enumerated("SMITH ", 3));
  ASSERT_EQ(0, remove(with("SMITH ", 0xFFFF)));
  ASSERT_EQ(0, store(with("SMITH ", 0xFFFE), 2));
  EXPECT_EQ(0xFFFF, enumerated("SMITH ", 3));
  EXPECT_EQ(-TX_ENUMERATOR_EXHAUSTED, enumerated("SMITH ", 4));
  EXPECT_EQ(3u, key_count(icb()));
}

TEST_F(BtreeTest, EnumerationUnderCollationKeepsTheKeysOwnLetters) {
  open_new(IndexShape{512, 8, 2, true});
  std::string first = std::string("smith ") + '\0' + '\0';
  ASSERT_EQ(0, store_key_enumerated(icb(), reinterpret_cast<uint8_t*>(first.data()), 1));
  std::string second = std::string("SMITH ") + '\0' + '\0';
  ASSERT_EQ(0, store_key_enumerated(icb(), reinterpret_cast<uint8_t*>(second.data()), 2));
  EXPECT_EQ(std::string("SMITH ") + '\0' + '\x01', second);
  EXPECT_EQ(second, key_code(LAST_KEY_XB).key);
}

// FIND_RECORD_KEY_XB over a data file, with and without duplicates.
TEST_F(BtreeTest, FindRecordKeyWalksTheDuplicates) {
  open_new_bound(IndexShape{512, 0, 2, true});
  ASSERT_EQ(8u, key_length(icb()));
  const char* names[] = {"SMITH", "smith", "Smith", "JONES"};
  for (const char* name : names) {
    std::string key = std::string(name) + std::string(6 - std::strlen(name), ' ') + "\0\0";
    key.resize(8, '\0');
    const int32_t record = add_record(name);
    ASSERT_EQ(
        0, store_key_enumerated(icb(), reinterpret_cast<uint8_t*>(key.data()), uint32_t(record)));
  }
  for (int record = 1; record <= 4; ++record) {
    std::string image = " " + std::string(names[record - 1]);
    image.resize(7, ' ');
    std::string buffer(64, '\0');
    auto pack = make_pack<AccessPack>(FIND_RECORD_KEY_XB);
    pack.handle = handle_;
    pack.record = record;
    pack.record_buffer = image.data();
    pack.key_buffer = buffer.data();
    ASSERT_EQ(0, call(pack)) << record;
    EXPECT_EQ(record, pack.record);
    const int enumerator = record == 4 ? 0 : record - 1;
    EXPECT_EQ(enumerator, uint8_t(buffer[7])) << record;
    EXPECT_EQ(image.substr(1, 6), buffer.substr(0, 6));
    // The GET codes read the record the key names.
    std::string read(7, '\0');
    auto get = make_pack<AccessPack>(GET_EQUAL_XB);
    get.handle = handle_;
    get.key_buffer = buffer.data();
    get.record_buffer = read.data();
    ASSERT_EQ(0, call(get));
    EXPECT_EQ(record, get.record);
    EXPECT_EQ(image, read);
  }
  // Records whose key is not stored under their number: the walk over the
  // duplicates ends at a key of other data, or at the end of the index.
  std::string buffer(64, '\0');
  for (const auto& [name, status] : {std::pair<std::string, int32_t>{" JONES ", TX_KEY_NOT_FOUND},
                                     {" SMITH ", TX_END_OF_INDEX}}) {
    std::string image = name;
    auto pack = make_pack<AccessPack>(FIND_RECORD_KEY_XB);
    pack.handle = handle_;
    pack.record = 9;
    pack.record_buffer = image.data();
    pack.key_buffer = buffer.data();
    EXPECT_EQ(status, call(pack)) << name;
  }
  // The GET codes pass a missing record buffer on as the read's 8310.
  auto get = make_pack<AccessPack>(GET_FIRST_XB);
  get.handle = handle_;
  get.key_buffer = buffer.data();
  EXPECT_EQ(TX_NO_RECORD_BUFFER, call(get));
  EXPECT_EQ(4, get.record);
}

}  // namespace
}  // namespace tarvex::test
