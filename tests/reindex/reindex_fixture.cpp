/*
 * Builds a data file and an index through the call gate, runs REINDEX_XB over a chained list of
 * packs, and then reads the index file back without the engine: header fields, raw nodes, and an
 * in-order walk of the tree from its root. built_keys asks the engine to build each record's key,
 * so expect_same_keys can compare what the file holds with what the records give. create_data must
 * run before add, and create_index before any reader, since they set the widths, handles and node
 * size the readers use.
 */
#include "reindex_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "index/index_checker.h"

namespace tarvex::test {

std::string key8(uint32_t n) {
  char text[16];
  // Gives 8 characters while n is below 10000000, e.g. key8(42) is "K0000042", so the keys sort as
  // their numbers.
  std::snprintf(text, sizeof text, "K%07u", n);
  return text;
}

std::string padded(const std::string& text, size_t length) {
  // Cuts a longer text, then pads a shorter one: padded("AB", 4) is "AB  ".
  std::string key = text.substr(0, length);
  key.resize(length, ' ');
  return key;
}

void ReindexTest::SetUp() {
  EngineTest::SetUp();
  work_dir_ = path("work");
  std::filesystem::create_directory(work_dir_);
  // A fresh work directory, so work_files sees only what the rebuild leaves behind.
  ASSERT_EQ(0, set_sysvar(TX_SYSVAR_WORK_DIRECTORY, reinterpret_cast<intptr_t>(work_dir_.c_str())));
}

void ReindexTest::create_data(uint32_t key_width, uint32_t pad_width) {
  key_width_ = key_width;
  pad_width_ = pad_width;
  data_name_ = path("d.dbf");
  FieldDescriptor fields[2] = {};
  std::strcpy(fields[0].name, "KEY");
  fields[0].type = 'C';
  fields[0].length = uint8_t(key_width);
  std::strcpy(fields[1].name, "PAD");
  fields[1].type = 'C';
  // A width of 256 or more cannot fit the one-byte length, so its low and high bytes go into
  // long_length: 15992 gives 0x78 and 0x3E.
  if (pad_width < 256) {
    fields[1].length = uint8_t(pad_width);
  } else {
    fields[1].long_length[0] = uint8_t(pad_width);
    fields[1].long_length[1] = uint8_t(pad_width >> 8);
  }
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = data_name_.c_str();
  create.field_count = 2;
  create.fields = fields;
  create.version = 3;
  ASSERT_EQ(0, call(create));
  auto open = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open.file_name = data_name_.c_str();
  open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  ASSERT_EQ(0, call(open));
  data_handle_ = open.handle;
}

void ReindexTest::add(const std::string& key, bool deleted) {
  // The leading byte is the record's delete flag.
  std::string record(deleted ? "*" : " ");
  record += padded(key, key_width_);
  std::string number = std::to_string(records_ + 1);
  // Right-aligns the record number in PAD: with width 11, record 5 becomes ten spaces and "5". A
  // number wider than PAD is cut by the resize.
  record += std::string(pad_width_ - std::min<size_t>(pad_width_, number.size()), ' ') + number;
  record.resize(1 + key_width_ + pad_width_);
  auto pack = make_pack<AccessPack>(ADD_RECORD_XB);
  pack.handle = data_handle_;
  pack.record_buffer = record.data();
  ASSERT_EQ(0, call(pack));
  ++records_;
}

void ReindexTest::create_index(const IndexShape& shape) {
  shape_ = shape;
  index_name_ = path("i.ix3");
  auto create = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create.name = index_name_.c_str();
  create.expression = shape.expression.c_str();
  create.data_handle = data_handle_;
  create.key_flags = shape.flags;
  create.node_size = shape.node_size;
  ASSERT_EQ(0, call(create));
  reopen_index();
}

void ReindexTest::reopen_index() { ASSERT_EQ(0, reopen_index_status()); }

int32_t ReindexTest::reopen_index_status() {
  auto open = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open.name = index_name_.c_str();
  open.mode = TX_MODE_READ_WRITE;
  open.data_handle = data_handle_;
  const int32_t status = call(open);
  // An index reported as not closed cleanly is open all the same.
  if (status == 0 || status == TX_INDEX_NOT_CLOSED_CLEANLY) index_handle_ = open.handle;
  return status;
}

void ReindexTest::close_index() {
  auto close = make_pack<HandlePack>(CLOSE_INDEX_XB);
  close.handle = index_handle_;
  ASSERT_EQ(0, call(close));
  index_handle_ = 0;
}

int32_t ReindexTest::reindex(std::vector<int32_t> handles, std::vector<int32_t>* statuses) {
  // An empty list stands for the fixture's own index.
  if (handles.empty()) handles.push_back(index_handle_);
  std::vector<AccessPack> packs(handles.size());
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i] = make_pack<AccessPack>(REINDEX_XB);
    // A pack the gate never reaches keeps -1, not a status of 0.
    packs[i].status = -1;
    packs[i].handle = handles[i];
    // The vector is not resized after this, so these next pointers stay valid for the call; the
    // last pack ends the list with nullptr.
    packs[i].next = i + 1 < packs.size() ? &packs[i + 1] : nullptr;
  }
  // The tests expect 0 when all packs succeed, and otherwise the 1-based position of the failing
  // pack.
  const int32_t result = CallGate(&packs[0]);
  if (statuses != nullptr) {
    statuses->clear();
    for (const AccessPack& p : packs) statuses->push_back(p.status);
  }
  return result;
}

uint32_t ReindexTest::header(uint32_t offset) const {
  const std::string bytes = index_bytes();
  // Records the failure and returns 0, so the calling test can go on.
  if (bytes.size() < ix3::kHeaderSize) {
    ADD_FAILURE() << "index file shorter than its header";
    return 0;
  }
  return ix3::load_u32le(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

std::string ReindexTest::node(uint32_t number) const {
  const std::string bytes = index_bytes();
  // Nodes follow the header and are numbered from 1: node 3 of 512 bytes starts 1024 bytes past
  // the header. Number 0 would wrap in the subtraction, so it is rejected explicitly.
  const size_t at = ix3::kHeaderSize + size_t(number - 1) * shape_.node_size;
  if (number == 0 || at + shape_.node_size > bytes.size()) {
    ADD_FAILURE() << "node " << number << " is not in the file";
    return std::string();
  }
  return bytes.substr(at, shape_.node_size);
}

std::vector<TreeEntry> ReindexTest::tree() const {
  const std::string bytes = index_bytes();
  const auto* file = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t length = ix3::load_u32le(file + ix3::kOffKeyLength);
  const uint32_t capacity = ix3::load_u32le(file + ix3::kOffKeysPerNode);
  const uint32_t size = shape_.node_size;
  // Only whole nodes count; a partial node at the end is ignored.
  const uint32_t nodes = uint32_t((bytes.size() - ix3::kHeaderSize) / size);
  std::vector<TreeEntry> entries;
  std::set<uint32_t> seen;
  std::function<void(uint32_t)> walk = [&](uint32_t number) {
    if (number == 0) return;
    // The seen set stops cycles and shared subtrees, so the walk always ends.
    if (number > nodes || !seen.insert(number).second) {
      ADD_FAILURE() << "link to node " << number << " outside the file or met twice";
      return;
    }
    const uint8_t* n = file + ix3::kHeaderSize + size_t(number - 1) * size;
    const uint32_t count = ix3::node_count(n);
    // A count above the header's keys per node would read past the node.
    if (count > capacity) {
      ADD_FAILURE() << "node " << number << " holds " << count << " entries";
      return;
    }
    // Child i is walked before key i and the last child after all keys, so a sound tree yields its
    // entries in key order; a child of 0 ends the walk at a leaf.
    for (uint32_t i = 0; i < count; ++i) {
      walk(ix3::node_child(n, length, i));
      const uint8_t* key = ix3::node_key(n, length, i);
      entries.push_back({std::string(reinterpret_cast<const char*>(key), length),
                         ix3::node_record(n, length, i)});
    }
    walk(ix3::node_child(n, length, count));
  };
  walk(ix3::load_u32le(file + ix3::kOffRoot));
  return entries;
}

std::vector<TreeEntry> ReindexTest::built_keys() const {
  std::vector<TreeEntry> keys;
  const uint32_t length = key_length();
  for (uint32_t number = 1; number <= records_; ++number) {
    std::string record(1 + key_width_ + pad_width_, '\0');
    auto get = make_pack<AccessPack>(GET_RECORD_XB);
    get.handle = data_handle_;
    get.record = int32_t(number);
    get.record_buffer = record.data();
    EXPECT_EQ(0, call(get));
    // The buffer is sized for the longest key and trimmed to the index's key length when stored.
    std::string key(ix3::kMaxKeyLength, '\0');
    auto build = make_pack<AccessPack>(BUILD_KEY_XB);
    build.handle = index_handle_;
    build.record_buffer = record.data();
    build.key_buffer = key.data();
    const int32_t status = call(build);
    // A record the builder skips has no entry in the tree either.
    if (status == TX_RECORD_SKIPPED) continue;
    EXPECT_EQ(0, status);
    keys.push_back({key.substr(0, length), number});
  }
  return keys;
}

std::string ReindexTest::check() const {
  IndexCheckReport report{};
  const int32_t status = check_index(icb(), &report);
  // An empty string means sound, so tests can write EXPECT_EQ("", check()).
  if (status == 0) return std::string();
  return "status " + std::to_string(status) + ": " + report.text;
}

IndexControlBlock* ReindexTest::icb() const {
  IndexControlBlock* block = nullptr;
  // EXPECT, not ASSERT, because a value is returned; on failure the block may be nullptr.
  EXPECT_EQ(0, find_index_file(index_handle_, &block));
  return block;
}

std::vector<std::string> ReindexTest::work_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir_)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void expect_same_keys(const std::vector<TreeEntry>& tree, std::vector<TreeEntry> built,
                      bool duplicates) {
  std::vector<TreeEntry> stored = tree;
  if (duplicates) {
    std::string previous;
    uint32_t expected = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
      std::string& key = stored[i].key;
      ASSERT_GE(key.size(), 2u);
      // The last two bytes are a big-endian enumerator. Within a run of equal key data in tree
      // order it must count 0, 1, 2 and restart at 0 when the data changes: data A, A, B expects
      // 0, 1, 0.
      const auto* tail = reinterpret_cast<const uint8_t*>(key.data() + key.size() - 2);
      const std::string data = key.substr(0, key.size() - 2);
      expected = i > 0 && data == previous ? expected + 1 : 0;
      EXPECT_EQ(expected, ix3::load_u16be(tail)) << "entry " << i;
      previous = data;
      key = data;
    }
    // Built keys lose the same two bytes unchecked, so only key data and record numbers are
    // compared.
    for (TreeEntry& entry : built) entry.key.resize(entry.key.size() - 2);
  }
  // Built keys come in record order and tree entries in key order; sorting both by key, then
  // record, lets them be compared as sets.
  std::sort(stored.begin(), stored.end());
  std::sort(built.begin(), built.end());
  EXPECT_EQ(built.size(), stored.size());
  EXPECT_TRUE(built == stored) << "the tree's entries differ from the keys built";
}

}  // namespace tarvex::test
