/*
 * Builds the B-tree fixture's helpers. Each helper issues one engine call through a pack: creating
 * an index, optionally bound to a one-field data file; storing and deleting keys; running key
 * codes. Other helpers read the index file back to check it, or to walk its nodes and free list.
 * open_new and open_new_bound both end in reopen, which sets handle_, the handle every later call
 * uses.
 */
#include "btree_fixture.h"

#include <cstring>

#include "index/ix3_format.h"

namespace tarvex::test {

void BtreeTest::open_new(const IndexShape& shape, const std::string& name) {
  shape_ = shape;
  name_ = path(name);
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create.name = name_.c_str();
  create.expression = "";
  create.data_handle = -1;
  // Without a data file the key length travels in the flags: the default shape gives 1 | 8 <<
  // TX_KEY_LENGTH_SHIFT.
  create.key_flags = shape.sort_id | shape.key_length << TX_KEY_LENGTH_SHIFT |
                     (shape.duplicates ? TX_KEY_DUPLICATES : 0);
  create.node_size = shape.node_size;
  ASSERT_EQ(0, call(create));
  reopen();
}

void BtreeTest::open_new_bound(const IndexShape& shape, uint32_t width) {
  const std::string data_name = path("t.dbf");
  FieldDescriptor field{};
  std::strcpy(field.name, "NAME");
  field.type = 'C';
  field.length = uint8_t(width);
  auto create_data = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create_data.file_name = data_name.c_str();
  create_data.field_count = 1;
  create_data.fields = &field;
  create_data.version = 3;
  ASSERT_EQ(0, call(create_data));
  auto open_data = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open_data.file_name = data_name.c_str();
  open_data.mode = TX_MODE_READ_WRITE;
  ASSERT_EQ(0, call(open_data));
  data_handle_ = open_data.handle;
  record_width_ = width;

  shape_ = shape;
  // A bound index takes its length from the NAME field, and duplicates add 2 bytes: width 6 gives
  // 8 with duplicates.
  shape_.key_length = width + (shape.duplicates ? 2 : 0);
  name_ = path("t.ix3");
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create.name = name_.c_str();
  create.expression = "NAME";
  create.data_handle = data_handle_;
  // No length bits here: the engine derives it from the expression over the data file.
  create.key_flags = shape.sort_id | (shape.duplicates ? TX_KEY_DUPLICATES : 0);
  create.node_size = shape.node_size;
  ASSERT_EQ(0, call(create));
  reopen();
}

int32_t BtreeTest::add_record(const std::string& name) {
  // One leading space byte comes before NAME, which is padded with spaces to the width.
  std::string record = " " + name;
  record.resize(1 + record_width_, ' ');
  auto pack = make_pack<AccessPack>(ADD_RECORD_XB);
  pack.handle = data_handle_;
  pack.record_buffer = record.data();
  EXPECT_EQ(0, call(pack));
  // The engine leaves the new record's number in the pack.
  return pack.record;
}

void BtreeTest::reopen() {
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = name_.c_str();
  open.mode = TX_MODE_READ_WRITE;
  open.data_handle = data_handle_;
  ASSERT_EQ(0, call(open));
  handle_ = open.handle;
}

void BtreeTest::close_index() {
  auto close = make_pack<HandlePack>(CLOSE_INDEX_XB);
  close.handle = handle_;
  ASSERT_EQ(0, call(close));
  // A handle of 0 marks the index as closed.
  handle_ = 0;
}

int32_t BtreeTest::store(const std::string& k, int32_t record) {
  std::string buffer = k;
  // Zero padding to 64 bytes means a key shorter than the index's length ends in zero bytes, not
  // spaces.
  buffer.resize(64, '\0');
  auto pack = make_pack<AccessPack>(STORE_KEY_XB);
  pack.handle = handle_;
  pack.record = record;
  pack.key_buffer = buffer.data();
  return call(pack);
}

int32_t BtreeTest::remove(const std::string& k) {
  std::string buffer = k;
  buffer.resize(64, '\0');
  auto pack = make_pack<AccessPack>(DELETE_KEY_XB);
  pack.handle = handle_;
  pack.key_buffer = buffer.data();
  return call(pack);
}

KeyResult BtreeTest::key_code(int32_t func, const std::string& in) {
  std::string buffer = in;
  buffer.resize(64, '\0');
  std::string record(16, '\0');
  auto pack = make_pack<AccessPack>(func);
  pack.handle = handle_;
  // A record number the call does not set comes back as -7.
  pack.record = -7;
  pack.key_buffer = buffer.data();
  pack.record_buffer = record.data();
  KeyResult result;
  result.status = call(pack);
  // Only the first key-length bytes of the buffer are returned; the rest is not part of the key.
  result.key = buffer.substr(0, shape_.key_length);
  result.record = pack.record;
  return result;
}

IndexControlBlock* BtreeTest::icb() const {
  IndexControlBlock* block = nullptr;
  // A failed lookup records a test failure and returns a null block.
  EXPECT_EQ(0, find_index_file(handle_, &block));
  return block;
}

std::string BtreeTest::check() const {
  IndexCheckReport report;
  const int32_t status = check_index(icb(), &report);
  if (status == 0) return "";
  return std::string(report.text) + " (status " + std::to_string(status) + ")";
}

std::string BtreeTest::node_bytes(uint32_t number) const {
  const std::string bytes = file_bytes();
  // Nodes are numbered from 1 and follow the header: node 3 of 512-byte nodes starts at
  // kHeaderSize + 1024.
  const size_t offset = ix3::kHeaderSize + size_t(number - 1) * shape_.node_size;
  // A node that would run past the file's end gives an empty string.
  if (bytes.size() < offset + shape_.node_size) return "";
  return bytes.substr(offset, shape_.node_size);
}

std::vector<uint32_t> BtreeTest::free_list() const {
  std::vector<uint32_t> nodes;
  // The walk ends at node 0, at a node beyond the file, or after 100000 nodes, so a looping list
  // still ends.
  for (uint32_t n = free_head(icb()); n != 0 && nodes.size() < 100000;) {
    nodes.push_back(n);
    const std::string node = node_bytes(n);
    if (node.empty()) break;
    // A free node's first four bytes, little-endian, name the next free node.
    n = ix3::load_u32le(reinterpret_cast<const uint8_t*>(node.data()));
  }
  return nodes;
}

std::string BtreeTest::key(const std::string& text) const {
  std::string k = text;
  k.resize(shape_.key_length, ' ');
  return k;
}

}  // namespace tarvex::test
