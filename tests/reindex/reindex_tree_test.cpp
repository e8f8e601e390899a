// The trees a rebuild makes: their exact nodes for small cases, and for
// larger ones the same entries as the keys built record by record, with the
// checker's approval.
#include <cstdio>
#include <cstring>

#include "platform/builtins.h"
#include "reindex_fixture.h"

namespace tarvex::test {
namespace {

std::string u32_bytes(uint32_t v) {
  uint8_t b[4];
  ix3::store_u32le(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

class TreeTest : public ReindexTest {
 protected:
  // Records whose keys come in descending order, so the sort has work to
  // do: record i (1-based) gets key8(1000 - i).
  void add_descending(uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) add(key8(1000 - i));
  }
};

TEST_F(TreeTest, EmptyDataFileCutsTheIndexToItsHeader) {
  create_data(8);
  create_index();
  ASSERT_EQ(1024u + 512u, index_bytes().size());
  static std::vector<uint32_t> calls;
  calls.clear();
  TxProgressFn callback = [](ProgressRecord* p) { calls.push_back(p->percent); };
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(callback)));

  EXPECT_EQ(0, reindex());
  EXPECT_EQ(1024u, index_bytes().size());
  EXPECT_EQ(0u, header(ix3::kOffRoot));
  EXPECT_EQ(0u, header(ix3::kOffKeyCount));
  EXPECT_EQ(1u, header(ix3::kOffNextNode));
  EXPECT_EQ(std::vector<uint32_t>{0}, calls);
  EXPECT_TRUE(work_files().empty());
  EXPECT_EQ("", check());
}

TEST_F(TreeTest, OneRecordMakesNodeOneTheRoot) {
  create_data(8);
  add("ONLY");
  create_index();
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(1u, header(ix3::kOffRoot));
  EXPECT_EQ(2u, header(ix3::kOffNextNode));
  EXPECT_EQ(1u, header(ix3::kOffKeyCount));
  const std::string expected = std::string(1, '\x01') + u32_bytes(0) + padded("ONLY", 8) +
                               u32_bytes(1) + u32_bytes(0) + std::string(512 - 21, '\0');
  EXPECT_EQ(expected, node(1));
  EXPECT_EQ(1024u + 512u, index_bytes().size());
}

TEST_F(TreeTest, ThirtyOneKeysFillOneLeaf) {
  create_data(8);
  add_descending(31);
  create_index();
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(31u, header(ix3::kOffKeysPerNode));
  EXPECT_EQ(1u, header(ix3::kOffRoot));
  EXPECT_EQ(2u, header(ix3::kOffNextNode));
  EXPECT_EQ(31, node(1)[0]);
  expect_same_keys(tree(), built_keys(), false);
}

// 32 keys: leaf 1 takes 31, leaf 2 one. Leaf 1 gives its last key to the
// root, leaf 2 its only key and is left empty: the root, node 3, holds two
// entries with pointers 1, 0 and 0.
TEST_F(TreeTest, ThirtyTwoKeysMakeRootThreeWithPointersOneZeroZero) {
  create_data(8);
  add_descending(32);
  create_index();
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(3u, header(ix3::kOffRoot));
  EXPECT_EQ(4u, header(ix3::kOffNextNode));
  EXPECT_EQ(32u, header(ix3::kOffKeyCount));
  EXPECT_EQ(1024u + 3 * 512u, index_bytes().size());
  // The 31st smallest key is record 2's, the greatest record 1's.
  const std::string root = std::string(1, '\x02') + u32_bytes(1) + key8(1000 - 2) + u32_bytes(2) +
                           u32_bytes(0) + key8(1000 - 1) + u32_bytes(1) + u32_bytes(0) +
                           std::string(512 - 37, '\0');
  EXPECT_EQ(root, node(3));
  EXPECT_EQ(std::string(512, '\0'), node(2));
  EXPECT_EQ(30, node(1)[0]);
  EXPECT_EQ(key8(1000 - 32), node(1).substr(5, 8));
  EXPECT_EQ("", check());
  expect_same_keys(tree(), built_keys(), false);
}

TEST_F(TreeTest, FillFiftyGivesFifteenEntriesPerLeaf) {
  create_data(8);
  add_descending(32);
  create_index();
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_FILL, 50));
  ASSERT_EQ(0, reindex());
  // Leaves 1, 2, 3 with 15, 15, 2 entries; each gives its last key to the
  // root, node 4, whose pointers are the three leaves and 0.
  EXPECT_EQ(4u, header(ix3::kOffRoot));
  EXPECT_EQ(14, node(1)[0]);
  EXPECT_EQ(14, node(2)[0]);
  EXPECT_EQ(1, node(3)[0]);
  const std::string root = node(4);
  ASSERT_EQ(3, root[0]);
  const auto* r = reinterpret_cast<const uint8_t*>(root.data());
  EXPECT_EQ(1u, ix3::node_child(r, 8, 0));
  EXPECT_EQ(2u, ix3::node_child(r, 8, 1));
  EXPECT_EQ(3u, ix3::node_child(r, 8, 2));
  EXPECT_EQ(0u, ix3::node_child(r, 8, 3));
  EXPECT_EQ("", check());
  expect_same_keys(tree(), built_keys(), false);
}

TEST_F(TreeTest, EqualKeysWithoutDuplicatesFailAndNameTheKey) {
  create_data(8);
  add("SAME");
  add("OTHER");
  add("SAME");
  create_index();
  EXPECT_EQ(1, reindex());
  // The run sorts to SAME(3), SAME(1): the later of the two in merge order is
  // record 1.
  std::string key(64, '\0');
  auto current = make_pack<AccessPack>(CURRENT_KEY_XB);
  current.handle = index_handle_;
  current.key_buffer = key.data();
  ASSERT_EQ(0, call(current));
  EXPECT_EQ(padded("SAME", 8), key.substr(0, 8));
  EXPECT_EQ(1, current.record);
  // The old tree was being overwritten: the index is left empty and sound.
  EXPECT_EQ(0u, header(ix3::kOffRoot));
  EXPECT_EQ(0u, header(ix3::kOffKeyCount));
  EXPECT_EQ("", check());
  EXPECT_TRUE(work_files().empty());
}

TEST_F(TreeTest, EqualKeysWithDuplicatesGetEnumerators) {
  create_data(8);
  for (int i = 0; i < 40; ++i) add(i % 3 == 0 ? "SAME" : key8(i));
  create_index({"KEY", 1 | TX_KEY_DUPLICATES, 512});
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(10u, key_length());
  EXPECT_EQ("", check());
  expect_same_keys(tree(), built_keys(), true);
}

// Small buffer, long keys, long records: runs of 496 slots (r = 16 records
// per read, q = 31 reads per run).
class RunsTest : public ReindexTest {
 protected:
  void make(uint32_t count, bool (*deleted)(uint32_t)) {
    create_data(60, 939);
    for (uint32_t i = 1; i <= count; ++i) add(key8((i * 7919) % 100003), deleted(i));
    create_index({"KEY", 1, 512});
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));
  }
};

TEST_F(RunsTest, SkipByteLeavesOutDeletedRecordsAndWholeRuns) {
  // Run 2 holds records 497..992: all of them deleted.
  make(1200, [](uint32_t i) { return (i > 496 && i <= 992) || i % 5 == 0; });
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  ASSERT_EQ(0, reindex());
  const std::vector<TreeEntry> keys = built_keys();
  EXPECT_LT(keys.size(), 1200u - 496u);
  EXPECT_EQ(keys.size(), header(ix3::kOffKeyCount));
  EXPECT_EQ("", check());
  expect_same_keys(tree(), keys, false);
}

TEST_F(RunsTest, EveryRecordLeftOutGivesAnEmptyIndex) {
  make(1200, [](uint32_t) { return true; });
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_SKIP_BYTE, '*'));
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(0u, header(ix3::kOffRoot));
  EXPECT_EQ(0u, header(ix3::kOffKeyCount));
  EXPECT_EQ(1u, header(ix3::kOffNextNode));
  EXPECT_EQ(1024u, index_bytes().size());
  EXPECT_EQ("", check());
}

TEST_F(RunsTest, WithoutSkipByteDeletedRecordsKeepTheirKeys) {
  make(1200, [](uint32_t i) { return i % 2 == 0; });
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(1200u, header(ix3::kOffKeyCount));
  expect_same_keys(tree(), built_keys(), false);
}

// The buffer sizes of system variable 33 as the allocation service sees them.
std::vector<uint32_t> allocation_sizes;
int32_t recording_allocate(uint32_t size, void** address) {
  allocation_sizes.push_back(size);
  return builtin::allocate(size, address);
}

TEST_F(TreeTest, BufferSettingsAreRoundedAndStillRebuild) {
  create_data(8, 40);
  for (uint32_t i = 0; i < 6000; ++i) add(key8((i * 7919) % 10007));
  create_index();
  intptr_t old = 0;
  ASSERT_EQ(0, set_vector(TX_VEC_ALLOCATE, reinterpret_cast<intptr_t>(&recording_allocate), &old));
  for (const auto& [setting, size] :
       {std::pair<intptr_t, uint32_t>{100000, 98304}, {1000, 49152}, {0, 147456}}) {
    allocation_sizes.clear();
    ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, setting));
    ASSERT_EQ(0, reindex()) << setting;
    ASSERT_FALSE(allocation_sizes.empty());
    EXPECT_EQ(size, allocation_sizes[0]) << setting;
    EXPECT_EQ("", check());
    expect_same_keys(tree(), built_keys(), false);
  }
  ASSERT_EQ(0, set_vector(TX_VEC_ALLOCATE, old));
}

TEST_F(TreeTest, KeyEqualToTheHighKeyIsIndexed) {
  create_data(8);
  const std::string high(8, '\xFF');
  for (uint32_t i = 0; i < 3000; ++i) add(i % 100 == 0 ? high : key8(i));
  create_index({"KEY", 1 | TX_KEY_DUPLICATES, 512});
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));  // several runs
  ASSERT_EQ(0, reindex());
  EXPECT_EQ(3000u, header(ix3::kOffKeyCount));
  EXPECT_EQ("", check());
  const std::vector<TreeEntry> entries = tree();
  ASSERT_EQ(3000u, entries.size());
  EXPECT_EQ(high, entries.back().key.substr(0, 8));
  expect_same_keys(entries, built_keys(), true);
}

// A compare routine of the caller's own for sort id 1 orders the rebuilt tree:
// the rebuild orders keys byte by byte itself only while the built-in
// routine is installed. This one orders bytes in descending order, with a
// high key of zero bytes.
intptr_t descending_bytes(const void* a, const void* b, uint32_t length, int32_t) {
  static const uint8_t zeros[ix3::kMaxKeyLength] = {};
  if (a == nullptr && b == nullptr) return reinterpret_cast<intptr_t>(zeros);
  const int order = std::memcmp(a, b, length);
  return (order < 0) - (order > 0);
}

TEST_F(TreeTest, CallersCompareRoutineOrdersTheTree) {
  create_data(8);
  for (uint32_t i = 0; i < 20000; ++i) add(key8((i * 7919) % 20000));
  create_index();
  intptr_t old = 0;
  ASSERT_EQ(0, set_sysvar(1, reinterpret_cast<intptr_t>(&descending_bytes), &old));
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_REINDEX_BUFFER, 1000));  // nine runs: the winner tree
  ASSERT_EQ(0, reindex());
  const std::vector<TreeEntry> entries = tree();
  ASSERT_EQ(20000u, entries.size());
  for (size_t i = 1; i < entries.size(); ++i) {
    ASSERT_GT(entries[i - 1].key, entries[i].key) << "entry " << i;
  }
  EXPECT_EQ("", check());
  expect_same_keys(entries, built_keys(), false);
  ASSERT_EQ(0, set_sysvar(1, old));
}

}  // namespace
}  // namespace tarvex::test
