// Index files as a whole: the bytes of a new file, of the header flush and of
// a node; the node primitives; open refusing damaged and foreign files;
// close, re-read, zap and stat.
#include "index/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/registry.h"
#include "index/index_test_util.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// Its helper creates and opens a key-only index and returns the handle, recording failures without
// stopping the test.
class IndexFileTest : public EngineTest {
 protected:
  // A key-only index (sort id 1, 8-byte keys, 512-byte nodes), opened.
  int32_t make_open_index(const std::string& name = "k.ix3") {
    // The arguments are sort id 1 and 8-byte keys; the node size defaults to 512.
    EXPECT_EQ(0, create_keyonly_index(path(name), 1, 8));
    int32_t handle = 0;
    EXPECT_EQ(0, open_index(path(name), &handle));
    return handle;
  }
};

// The first 0x30 header bytes of a new key-only index: sort id 1, 8-byte keys,
// 512-byte nodes.
const uint8_t kNewHeaderStart[0x30] = {
    0x33, 0x31, 0x63, 0x68,  // signature "31ch"
    0x00, 0x02, 0x00, 0x00,  // node size 512
    0x00, 0x00, 0x00, 0x00,  // root node
    0x00, 0x00, 0x00, 0x00,  // key count
    0x00, 0x00, 0x00, 0x00,  // free-list head
    0x01, 0x00, 0x00, 0x00,  // next node
    0x08, 0x00, 0x00, 0x00,  // key length
    0x1F, 0x00, 0x00, 0x00,  // keys per node: 507 / 16 = 31
    0x00, 0x00, 0x00, 0x00,  // code page
    0x00, 0x00, 0x00, 0x00,  // country code
    0x01, 0x00, 0x04, 0x00,  // key flags: sort 1, bit 18 kept, length byte cleared
    0x00, 0x00, 0x00, 0x00,  // part count
};

// A new file is a 1024-byte header followed by node 1, all zeros, 1536 bytes in all. The 0x40000
// flag survives in the header, and the expression is stored upper-cased at 0x15C.
TEST_F(IndexFileTest, NewFileIsHeaderAndOneZeroNode) {
  ASSERT_EQ(0, create_keyonly_index(path("n.ix3"), 1, 8, 512, 0x40000, "cust_no"));
  const std::string bytes = read_file_bytes(path("n.ix3"));
  std::string expected(1024 + 512, '\0');
  std::memcpy(expected.data(), kNewHeaderStart, sizeof kNewHeaderStart);
  std::memcpy(expected.data() + 0x15C, "CUST_NO", 7);
  EXPECT_EQ(expected, bytes);
}

TEST_F(IndexFileTest, CollatingSortsStoreTheirTableAndNoOtherDoes) {
  uint8_t table[256];
  // The reversed table makes entry 0 hold 255, so a stored table cannot be mistaken for zero
  // bytes.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);  // entry 0 included
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  const std::string given = path("given.ix3");
  pack.name = given.c_str();
  pack.expression = "";
  pack.data_handle = -1;
  // Key flags carry the sort id in the low byte and the key length in the next, so 2 | 8 << 8 is
  // 0x0802: sort 2 with 8-byte keys.
  pack.key_flags = 2 | 8 << 8;
  pack.code_page = 850;
  pack.country_code = 49;
  pack.collate_table = table;
  pack.node_size = 1024;
  ASSERT_EQ(0, call(pack));
  std::string bytes = read_file_bytes(given);
  // One 1024-byte header plus one 1024-byte node.
  ASSERT_EQ(2048u, bytes.size());
  // The code page sits at 0x20, the country code at 0x24, the table's length at 0x1FC and the
  // table itself from 0x200.
  EXPECT_EQ(850u, le32_at(bytes, 0x20));
  EXPECT_EQ(49u, le32_at(bytes, 0x24));
  EXPECT_EQ(256u, le32_at(bytes, 0x1FC));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table), 256), bytes.substr(0x200, 256));

  // Built by the platform: code page by the character-set flag, a case-blind
  // table; a caller's sort (id 12) stores one too.
  struct Case {
    uint32_t flags;
    uint32_t code_page;
  } cases[] = {{2, 437}, {2 | TX_KEY_CHARSET_ANSI, 1252}, {12, 437}};
  for (const Case& c : cases) {
    const std::string name = path("built" + std::to_string(c.flags) + ".ix3");
    pack.name = name.c_str();
    pack.key_flags = c.flags | 8 << 8;
    // A code page of 0xFFFFFFFF and no table let the platform choose both; the expected code page
    // follows the character-set flag.
    pack.code_page = 0xFFFFFFFF;
    pack.country_code = 0;
    pack.collate_table = nullptr;
    ASSERT_EQ(0, call(pack)) << c.flags;
    bytes = read_file_bytes(name);
    EXPECT_EQ(c.code_page, le32_at(bytes, 0x20));
    EXPECT_EQ(256u, le32_at(bytes, 0x1FC));
    // The built table maps 'a' to 'A' and keeps entry 0 at 0.
    EXPECT_EQ('A', bytes[0x200 + 'a']);
    EXPECT_EQ(0, bytes[0x200]);
  }

  // Byte order: no table, no code page.
  pack.name = given.c_str();
  // Sort id 1 stores neither a table nor a code page, leaving the table area zero.
  ASSERT_EQ(0, create_keyonly_index(path("bytes.ix3"), 1, 8, 512));
  bytes = read_file_bytes(path("bytes.ix3"));
  EXPECT_EQ(0u, le32_at(bytes, 0x20));
  EXPECT_EQ(0u, le32_at(bytes, 0x1FC));
  EXPECT_EQ(std::string(256, '\0'), bytes.substr(0x200, 256));
}

TEST_F(IndexFileTest, CreationRefusalsLeaveNoFile) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t node_size;
    int32_t status;
  } cases[] = {
      {"key length byte 0", 1, 512, TX_BAD_KEY_LENGTH},
      {"key length 65", 1 | 65 << 8, 512, TX_BAD_KEY_LENGTH},
      {"sort id 7", 7 | 8 << 8, 512, TX_BAD_SORT_FUNCTION},
      {"sort id 9", 9 | 8 << 8, 512, TX_BAD_SORT_FUNCTION},
      {"sort id 20", 20 | 8 << 8, 512, TX_BAD_SORT_FUNCTION},
      {"node size 4096", 2 | 8 << 8, 4096, TX_BAD_NODE_SIZE},
      {"node size 0", 1 | 8 << 8, 0, TX_BAD_NODE_SIZE},
  };
  // The same name is reused for every case, which works only because each refusal must leave no
  // file behind.
  const std::string name = path("refused.ix3");
  for (const Case& c : cases) {
    auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
    pack.name = name.c_str();
    pack.data_handle = -1;
    pack.key_flags = c.flags;
    pack.node_size = c.node_size;
    EXPECT_EQ(c.status, call(pack)) << c.what;
    EXPECT_FALSE(file_exists(name)) << c.what;
  }
  // Sort id 0 is accepted at creation.
  EXPECT_EQ(0, create_keyonly_index(name, 0, 8));
}

TEST_F(IndexFileTest, ExpressionAndNameLimits) {
  // 159 characters fit and are stored upper-cased with a terminating zero, 160 bytes from 0x15C;
  // 160 characters are refused, and no file is made.
  EXPECT_EQ(0, create_keyonly_index(path("e159.ix3"), 1, 8, 512, 0, std::string(159, 'x').c_str()));
  EXPECT_EQ(std::string(159, 'X') + '\0', read_file_bytes(path("e159.ix3")).substr(0x15C, 160));
  EXPECT_EQ(TX_EXPRESSION_TOO_LONG,
            create_keyonly_index(path("e160.ix3"), 1, 8, 512, 0, std::string(160, 'x').c_str()));
  EXPECT_FALSE(file_exists(path("e160.ix3")));
  // A 300-character file name is refused with TX_NAME_TOO_LONG.
  EXPECT_EQ(TX_NAME_TOO_LONG, create_keyonly_index(dir() + "/" + std::string(300, 'n'), 1, 8));
}

TEST_F(IndexFileTest, CreatingOverAnExistingFileFailsAndKeepsIt) {
  { std::ofstream(path("old.ix3")) << "precious"; }
  // TX_FILE_EXISTS leaves the existing contents untouched.
  EXPECT_EQ(TX_FILE_EXISTS, create_keyonly_index(path("old.ix3"), 1, 8));
  EXPECT_EQ("precious", read_file_bytes(path("old.ix3")));
}

TEST_F(IndexFileTest, FailedWriteAtCreationLeavesTheFileClosed) {
  FaultVectors faults;
  // The first write fails with 28: the file already made stays, and its one open is matched by one
  // close.
  faults.fail_at(Service::kWrite, 1, 28);
  EXPECT_EQ(28, create_keyonly_index(path("w.ix3"), 1, 8));
  EXPECT_TRUE(file_exists(path("w.ix3")));  // made, not deleted
  EXPECT_EQ(1u, faults.calls(Service::kOpen));
  EXPECT_EQ(1u, faults.calls(Service::kClose));
}

TEST_F(IndexFileTest, FlushWritesTheFirst112BytesOnly) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  // The new index has no changes yet, so this first flush returns 0 without writing.
  EXPECT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, handle));  // unchanged: nothing to do

  set_root_node(icb, 3);
  set_key_count(icb, 0x01020304);
  set_free_head(icb, 2);
  set_next_node(icb, 5);
  // Bytes past the first 112 change only in memory, and the flush must not write them.
  icb->header[0x15C] = 'Z';  // never written after creation
  FaultVectors faults;
  ASSERT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, handle));
  // One write of the 112 bytes and one commit; afterwards the changed flag is clear.
  EXPECT_EQ(1u, faults.calls(Service::kWrite));
  EXPECT_EQ(1u, faults.calls(Service::kCommit));
  EXPECT_FALSE(header_changed(icb));

  // The fields are little-endian: key count 0x01020304 appears as 04 03 02 01, followed by free
  // head 2 and next node 5.
  const uint8_t expected[112] = {
      0x33, 0x31, 0x63, 0x68, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // sig, 512, root 3
      0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // count, free, next
      0x08, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 8, 31, cp
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // cc, flags, parts
  };
  const std::string bytes = read_file_bytes(path("k.ix3"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 112), bytes.substr(0, 112));
  EXPECT_EQ(std::string(1024 - 112, '\0'), bytes.substr(112, 1024 - 112));

  // With the flag clear, a second flush writes nothing.
  faults.reset();
  EXPECT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, handle));
  EXPECT_EQ(0u, faults.calls(Service::kWrite));
}

TEST_F(IndexFileTest, FailedFlushKeepsTheFlag) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  set_key_count(icb, 9);
  FaultVectors faults;
  faults.fail_at(Service::kWrite, 1, 28);
  // The failed write returns its status and keeps the changed flag, so the retry still writes key
  // count 9 at 0x0C.
  EXPECT_EQ(28, handle_call(FLUSH_INDEX_HEADER_XB, handle));
  EXPECT_TRUE(header_changed(icb));
  EXPECT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, handle));
  EXPECT_EQ(9u, le32_at(read_file_bytes(path("k.ix3")), 0x0C));
}

TEST_F(IndexFileTest, NodeLayoutOfTheTwoKeyLeaf) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  uint32_t number = 0;
  // Node 1 is taken from next node, which moves on to 2, and the cursor now points at the new
  // node.
  ASSERT_EQ(0, allocate_node(icb, &number));
  EXPECT_EQ(1u, number);
  EXPECT_EQ(1u, icb->cursor.node);
  EXPECT_EQ(2u, next_node(icb));
  uint8_t* node = icb->node;
  node[100] = 0xEE;  // stale bytes past the last entry are cleared by the write
  ix3::set_node_count(node, 2);
  std::memcpy(ix3::node_key(node, 8, 0), "AAAA0001", 8);
  ix3::set_node_record(node, 8, 0, 1);
  std::memcpy(ix3::node_key(node, 8, 1), "BBBB0002", 8);
  ix3::set_node_record(node, 8, 1, 7);
  ASSERT_EQ(0, write_node(icb, 1));

  // Node 1 starts at file offset 1024. Its 5-byte head starts with the count 2, and each entry is
  // an 8-byte key followed by an 8-byte record number, so two entries end at 5 + 2 × 16 = 37; the
  // rest of the node, byte 100 included, is zero.
  std::string expected(512, '\0');
  const char head[] = "\x02\0\0\0\0AAAA0001\x01\0\0\0\0\0\0\0BBBB0002\x07\0\0\0\0\0\0\0";
  std::memcpy(expected.data(), head, sizeof head - 1);
  EXPECT_EQ(expected, read_file_bytes(path("k.ix3")).substr(1024, 512));
  EXPECT_EQ(37u, sizeof head - 1);
}

TEST_F(IndexFileTest, NodePrimitivesRefuseBrokenLinksAndDamagedNodes) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  // Node 0 is where the header lies, so reading, writing or freeing it is refused.
  EXPECT_EQ(TX_READ_NODE_ZERO, load_node(icb, 0));
  EXPECT_EQ(TX_WRITE_NODE_ZERO, write_node(icb, 0));
  EXPECT_EQ(TX_WRITE_NODE_ZERO, free_node(icb, 0));
  // The file holds only node 1, so reading node 2 comes up short and leaves no node cached.
  EXPECT_EQ(TX_SHORT_READ, load_node(icb, 2));  // beyond the end of the file
  EXPECT_EQ(0u, icb->cached_node);

  // The largest node offset: node 2 starts at 1536.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MAX_NODE_OFFSET, 1535));
  // Node 2 begins at 1024 + 512 = 1536, one past the 1535 limit just set.
  EXPECT_EQ(TX_POSITION_RANGE, load_node(icb, 2));
  uint32_t offset = 0;
  // For node 0x7FFFFFFF with 2048-byte nodes, the offset 1024 + 0x7FFFFFFE × 2048 does not fit in
  // 32 bits.
  EXPECT_EQ(TX_POSITION_RANGE, node_offset(0x7FFFFFFF, 2048, &offset));  // passes 32 bits
  set_next_node(icb, 2);
  uint32_t number = 0;
  // Allocating would hand out node 2 past the limit, so it fails and next node stays at 2.
  EXPECT_EQ(TX_POSITION_RANGE, allocate_node(icb, &number));
  EXPECT_EQ(2u, next_node(icb));
  // Restores the default of 0x7FEFFFFF.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_MAX_NODE_OFFSET, 0x7FEFFFFF));

  // An entry count above keys per node (31) never reaches the caller.
  patch_file_bytes(path("k.ix3"), 1024, std::string(1, char(32)));
  EXPECT_EQ(kDamagedIndex, load_node(icb, 1));
  EXPECT_EQ(0u, icb->cached_node);
  // The write path checks the same count before anything reaches the file.
  ix3::set_node_count(icb->node, 32);
  EXPECT_EQ(kDamagedIndex, write_node(icb, 1));
}

TEST_F(IndexFileTest, FreedNodesAreReusedLastFreedFirst) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  uint32_t a = 0, b = 0, c = 0;
  // Allocates and writes nodes 1, 2 and 3 as a, b and c, each with one entry.
  for (uint32_t* n : {&a, &b, &c}) {
    ASSERT_EQ(0, allocate_node(icb, n));
    ix3::set_node_count(icb->node, 1);
    ASSERT_EQ(0, write_node(icb, *n));
  }
  // Freeing a and then c makes c the head; c's first byte links to a, and the rest of it is zero.
  EXPECT_EQ(0, free_node(icb, a));
  EXPECT_EQ(0, free_node(icb, c));
  EXPECT_EQ(c, free_head(icb));
  // A freed node holds its link and zeros.
  std::string expected(512, '\0');
  expected[0] = char(a);
  EXPECT_EQ(expected, read_file_bytes(path("k.ix3")).substr(1024 + (c - 1) * 512, 512));

  uint32_t again = 0;
  // Allocation takes the head first, c and then a, each with its node image cleared; only once the
  // list is empty does next node hand out 4.
  ASSERT_EQ(0, allocate_node(icb, &again));
  EXPECT_EQ(c, again);
  EXPECT_EQ(a, free_head(icb));
  EXPECT_EQ(std::string(512, '\0'), std::string(reinterpret_cast<char*>(icb->node), 512));
  ASSERT_EQ(0, allocate_node(icb, &again));
  EXPECT_EQ(a, again);
  EXPECT_EQ(0u, free_head(icb));
  ASSERT_EQ(0, allocate_node(icb, &again));
  EXPECT_EQ(4u, again);
  EXPECT_EQ(5u, next_node(icb));
}

// Each case patches one field of a fresh valid index and expects the open to refuse it.
TEST_F(IndexFileTest, OpenRefusesDamagedAndForeignFiles) {
  struct Case {
    const char* what;
    size_t offset;
    std::string patch;
    int32_t status;
  } cases[] = {
      {"earlier format", 0, le32(0x68633033), TX_OLD_INDEX_FORMAT},
      {"first byte 0x14", 0, "\x14", TX_OLD_INDEX_FORMAT},
      {"other signature", 0, "DBF!", TX_NOT_INDEX_FILE},
      {"node size 4096", 4, le32(4096), TX_BAD_NODE_SIZE},
      {"node size 0", 4, le32(0), TX_BAD_NODE_SIZE},
      {"key length 0", 0x18, le32(0), TX_BAD_KEY_LENGTH},
      {"key length 65", 0x18, le32(65), TX_BAD_KEY_LENGTH},
      {"keys per node", 0x1C, le32(32), kDamagedIndex},
      {"node size and keys per node disagree", 4, le32(1024), kDamagedIndex},
      {"part count 17", 0x2C, le32(17), TX_TOO_MANY_PARTS},
  };
  FaultVectors faults;
  for (const Case& c : cases) {
    // Each case gets its own file, named by its position in the table.
    const std::string name = path(std::string("bad") + std::to_string(&c - cases) + ".ix3");
    ASSERT_EQ(0, create_keyonly_index(name, 1, 8));
    patch_file_bytes(name, c.offset, c.patch);
    faults.reset();
    int32_t handle = 0;
    EXPECT_EQ(c.status, open_index(name, &handle)) << c.what;
    // Every open of a refused file is matched by a close, and registry slot 0 stays empty, so
    // nothing was registered.
    EXPECT_EQ(faults.calls(Service::kOpen), faults.calls(Service::kClose)) << c.what;
    EXPECT_EQ(0, registry_handle_at(0)) << c.what;
  }
  { std::ofstream(path("short.ix3")) << "31ch"; }
  int32_t handle = 0;
  EXPECT_EQ(TX_SHORT_READ, open_index(path("short.ix3"), &handle));
  EXPECT_EQ(2, open_index(path("missing.ix3"), &handle));
  EXPECT_EQ(0, registry_handle_at(0));
}

TEST_F(IndexFileTest, ReopenKeepsTheHeader) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i ^ 0x5A);
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  const std::string name = path("r.ix3");
  pack.name = name.c_str();
  pack.expression = "any";
  pack.data_handle = -1;
  // Sort 2, 10-byte keys and duplicates allowed, with a caller's table, code page and country, in
  // 2048-byte nodes.
  pack.key_flags = 2 | 10 << 8 | TX_KEY_DUPLICATES;
  pack.code_page = 1252;
  pack.country_code = 44;
  pack.collate_table = table;
  pack.node_size = 2048;
  ASSERT_EQ(0, call(pack));
  int32_t handle = 0;
  ASSERT_EQ(0, open_index(name, &handle));
  IndexControlBlock* icb = index_block(handle);
  set_root_node(icb, 4);
  set_key_count(icb, 100);
  set_free_head(icb, 3);
  set_next_node(icb, 9);
  // The whole 1024-byte image, in-memory changes included, is kept; closing writes the changed
  // fields, so the reopened header must equal it.
  const std::string before(reinterpret_cast<char*>(icb->header), 1024);
  ASSERT_EQ(0, handle_call(CLOSE_INDEX_XB, handle));
  ASSERT_EQ(0, open_index(name, &handle));
  EXPECT_EQ(before, std::string(reinterpret_cast<char*>(index_block(handle)->header), 1024));
  // Keys per node is (2048 − 5) div (10 + 8) = 2043 div 18 = 113.
  EXPECT_EQ(113u, keys_per_node(index_block(handle)));  // 2043 div 18
}

TEST_F(IndexFileTest, ReadHeaderRefusesUnsavedChangesAndClearsTheCursor) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  set_key_count(icb, 1);
  // Re-reading is refused while the image has unsaved changes, so those changes are not lost.
  EXPECT_EQ(TX_HEADER_CHANGED, handle_call(READ_INDEX_HEADER_XB, handle));
  ASSERT_EQ(0, handle_call(FLUSH_INDEX_HEADER_XB, handle));
  icb->cursor.node = 1;
  icb->cursor.depth = 2;
  icb->cached_node = 1;
  icb->current_record = 42;
  std::memcpy(icb->current_key, "KEPTKEY1", 8);
  patch_file_bytes(path("k.ix3"), 0x0C, le32(77));  // another process stored keys
  // The re-read takes the new count from the file and clears the cursor and the cached node, but
  // keeps the current record and key.
  ASSERT_EQ(0, handle_call(READ_INDEX_HEADER_XB, handle));
  EXPECT_EQ(77u, key_count(icb));
  EXPECT_EQ(0u, icb->cursor.node);
  EXPECT_EQ(0, icb->cursor.depth);
  EXPECT_EQ(0u, icb->cached_node);
  EXPECT_EQ(42u, icb->current_record);
  EXPECT_EQ(0, std::memcmp(icb->current_key, "KEPTKEY1", 8));

  // A header damaged meanwhile is refused and the image kept.
  patch_file_bytes(path("k.ix3"), 0x18, le32(0));
  // The damaged header is refused, and the image keeps key length 8.
  EXPECT_EQ(TX_BAD_KEY_LENGTH, handle_call(READ_INDEX_HEADER_XB, handle));
  EXPECT_EQ(8u, key_length(icb));
}

TEST_F(IndexFileTest, ZapEmptiesTheIndexAndRestoresOnFailure) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  set_root_node(icb, 2);
  set_key_count(icb, 40);
  set_free_head(icb, 3);
  set_next_node(icb, 4);
  {
    FaultVectors faults;
    // The zap's write fails with 5, and root, count, free head and next node all return to their
    // earlier values.
    faults.fail_at(Service::kWrite, 1, 5);
    EXPECT_EQ(5, handle_call(ZAP_INDEX_XB, handle));
  }
  EXPECT_EQ(2u, root_node(icb));
  EXPECT_EQ(40u, key_count(icb));
  EXPECT_EQ(3u, free_head(icb));
  EXPECT_EQ(4u, next_node(icb));

  // A successful zap cuts the file back to header plus node 1, 1536 bytes, and writes root 0,
  // count 0, free head 0 and next node 1, leaving the flag clear.
  ASSERT_EQ(0, handle_call(ZAP_INDEX_XB, handle));
  const std::string bytes = read_file_bytes(path("k.ix3"));
  EXPECT_EQ(1536u, bytes.size());
  EXPECT_EQ(0u, le32_at(bytes, 0x08));
  EXPECT_EQ(0u, le32_at(bytes, 0x0C));
  EXPECT_EQ(0u, le32_at(bytes, 0x10));
  EXPECT_EQ(1u, le32_at(bytes, 0x14));
  EXPECT_FALSE(header_changed(icb));
}

TEST_F(IndexFileTest, CloseWritesAChangedHeaderAndReportsItsFailure) {
  int32_t handle = make_open_index();
  set_key_count(index_block(handle), 12);
  // Closing writes the changed count 12 and unregisters the handle, so a second close gets
  // TX_BAD_HANDLE.
  ASSERT_EQ(0, handle_call(CLOSE_INDEX_XB, handle));
  EXPECT_EQ(12u, le32_at(read_file_bytes(path("k.ix3")), 0x0C));
  EXPECT_EQ(TX_BAD_HANDLE, handle_call(CLOSE_INDEX_XB, handle));

  ASSERT_EQ(0, open_index(path("k.ix3"), &handle));
  set_key_count(index_block(handle), 13);
  FaultVectors faults;
  // When the header write fails, the close still closes the file once and reports TX_CLOSE_PARTIAL
  // plus the header-failed bit; the handle no longer names a block, so STAT_HANDLE_XB reports kind
  // -1.
  faults.fail_at(Service::kWrite, 1, 5);
  EXPECT_EQ(TX_CLOSE_PARTIAL + TX_CLOSE_HEADER_FAILED_BIT, handle_call(CLOSE_INDEX_XB, handle));
  EXPECT_EQ(1u, faults.calls(Service::kClose));
  auto stat = make_pack<StatHandlePack>(STAT_HANDLE_XB);
  stat.handle = handle;
  ASSERT_EQ(0, call(stat));
  EXPECT_EQ(-1, stat.kind);
}

TEST_F(IndexFileTest, StatReportsTheBlock) {
  const int32_t handle = make_open_index();
  IndexControlBlock* icb = index_block(handle);
  set_key_count(icb, 6);
  // Set directly in the block so that STAT_INDEX_XB can be seen to report them as they are.
  icb->current_record = 3;
  icb->head.progress = 40;
  auto stat = make_pack<StatIndexPack>(STAT_INDEX_XB);
  stat.handle = handle;
  ASSERT_EQ(0, call(stat));
  EXPECT_EQ(0u, stat.kind_flags);
  // The changed key count is what sets the header-changed state.
  EXPECT_EQ(uint32_t(kStateHeaderChanged), stat.state_flags);
  EXPECT_EQ(40u, stat.progress);
  // A key-only index has no data file, which is reported as -1.
  EXPECT_EQ(-1, stat.data_handle);
  EXPECT_EQ(uint32_t(TX_MODE_READ_WRITE), stat.mode);
  EXPECT_EQ(path("k.ix3"), stat.file_name);
  EXPECT_EQ(ix3::kSignature, stat.signature);
  EXPECT_STREQ("", stat.expression);
  EXPECT_EQ(6u, stat.key_count);
  EXPECT_EQ(8u, stat.key_length);
  EXPECT_EQ(3, stat.current_record);
  // Current key, control block and collate table come back as pointers into the block, with the
  // table at header + 0x200.
  EXPECT_EQ(icb->current_key, stat.current_key);
  EXPECT_EQ(static_cast<void*>(icb), stat.control_block);
  EXPECT_EQ(icb->header + 0x200, stat.collate_table);
  EXPECT_EQ(512u, stat.node_size);
  // Key flags report sort 1 with the key-length byte cleared.
  EXPECT_EQ(1u, stat.key_flags);

  stat.handle = 0;
  EXPECT_EQ(TX_BAD_HANDLE, call(stat));
  // The mode is reported as given, bit 31 included.
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  const std::string name = path("k.ix3");
  open.name = name.c_str();
  // A second, read-only open of the same file, with bit 31 set in its mode.
  open.mode = TX_MODE_READ | 0x80000000u;
  open.data_handle = -1;
  ASSERT_EQ(0, call(open));
  stat.handle = open.handle;
  ASSERT_EQ(0, call(stat));
  EXPECT_EQ(TX_MODE_READ | 0x80000000u, stat.mode);
  EXPECT_EQ(0, handle_call(CLOSE_INDEX_XB, open.handle));
}

TEST_F(IndexFileTest, CopyOfAnIndexWithoutDataFileHasNoKeyLength) {
  const int32_t handle = make_open_index();
  auto copy = make_pack<CopyPack>(COPY_INDEX_HEADER_XB);
  copy.handle = handle;
  const std::string name = path("copy.ix3");
  copy.file_name = name.c_str();
  // With no data file the copy has no key length, so it is refused before any file is made.
  EXPECT_EQ(TX_BAD_KEY_LENGTH, call(copy));
  EXPECT_FALSE(file_exists(name));
}

TEST_F(IndexFileTest, BuildKeyStatuses) {
  const int32_t handle = make_open_index();
  uint8_t record[16] = {' '};
  uint8_t key[8];
  auto pack = make_pack<AccessPack>(BUILD_KEY_XB);
  pack.handle = 0;
  pack.record_buffer = record;
  pack.key_buffer = key;
  EXPECT_EQ(TX_BAD_HANDLE, call(pack));
  pack.handle = handle;
  // Missing buffers are reported ahead of the missing data file, as the next two cases show.
  EXPECT_EQ(TX_NO_DATA_FILE, call(pack));  // a key-only index builds no keys
  pack.key_buffer = nullptr;
  EXPECT_EQ(TX_NO_KEY_BUFFER, call(pack));
  pack.key_buffer = key;
  pack.record_buffer = nullptr;
  EXPECT_EQ(TX_NO_RECORD_BUFFER, call(pack));
  pack.handle = 12345;
  pack.record_buffer = record;
  EXPECT_EQ(TX_BAD_HANDLE, call(pack));
  // With the key-build routine cleared, even handle 0 fails with TX_NO_KEY_BUILDER, so that check
  // comes before the handle's.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_KEY_BUILD, 0));
  pack.handle = 0;
  EXPECT_EQ(TX_NO_KEY_BUILDER, call(pack));
}

}  // namespace
}  // namespace tarvex::test
