// A running engine with one data file (a key field KEY and a padding field
// PAD) and one index over it, and the helpers the rebuild tests share: an
// independent reader of the index file's tree, the keys built record by
// record, the checker's verdict.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "support/engine_test.h"

namespace tarvex::test {

// One entry of a tree as the file holds it.
struct TreeEntry {
  std::string key;
  uint32_t record;
  bool operator==(const TreeEntry& other) const {
    return key == other.key && record == other.record;
  }
  bool operator<(const TreeEntry& other) const {
    return key != other.key ? key < other.key : record < other.record;
  }
};

struct IndexShape {
  std::string expression = "KEY";
  uint32_t flags = 1;  // sort id and TX_KEY_* bits
  uint32_t node_size = 512;
};

class ReindexTest : public EngineTest {
 protected:
  void SetUp() override;

  // Creates and opens d.dbf with fields KEY C(key_width) and PAD C(pad_width)
  // (a width above 255 goes into the long length).
  void create_data(uint32_t key_width, uint32_t pad_width = 11);
  // Appends a record: KEY = key (space padded), PAD = its record number,
  // delete flag '*' when `deleted`.
  void add(const std::string& key, bool deleted = false);
  // Creates and opens i.ix3 over the data file.
  void create_index(const IndexShape& shape = IndexShape());
  void close_index();
  void reopen_index();
  // OPEN_INDEX_XB of the index again: 0, or 8524 with the index open
  // (reported as not closed cleanly); other statuses leave the handle as it was.
  int32_t reopen_index_status();

  // REINDEX_XB over the packs of `handles` (default: the index); returns
  // the gate's result, statuses in *statuses when given.
  int32_t reindex(std::vector<int32_t> handles = {}, std::vector<int32_t>* statuses = nullptr);

  // The index file as bytes, and its header fields.
  std::string index_bytes() const { return read_file_bytes(index_name_); }
  uint32_t header(uint32_t offset) const;
  // Node `number` (1-based) of the file.
  std::string node(uint32_t number) const;
  // The tree's entries in key order, read from the file by walking from the
  // root; fails the test on a link outside the file or a node met twice.
  std::vector<TreeEntry> tree() const;
  // The keys BUILD_KEY_XB gives for every record, skipping those it reports
  // with 8610, each with its record number, in record order.
  std::vector<TreeEntry> built_keys() const;
  // "" when the checker finds the open index sound, else what it found.
  std::string check() const;
  IndexControlBlock* icb() const;
  // Files left in the work directory (system variable 35 points at it).
  std::vector<std::string> work_files() const;

  uint32_t key_length() const { return header(ix3::kOffKeyLength); }

  int32_t data_handle_ = 0;
  int32_t index_handle_ = 0;
  std::string data_name_;
  std::string index_name_;
  std::string work_dir_;
  uint32_t key_width_ = 0;
  uint32_t pad_width_ = 0;
  uint32_t records_ = 0;
  IndexShape shape_;
};

// Compares the tree with the keys built record by record: the same entries
// (keys without their enumerator), and with the duplicates flag every group
// of equal key data numbered 0, 1, 2... in tree order.
void expect_same_keys(const std::vector<TreeEntry>& tree, std::vector<TreeEntry> built,
                      bool duplicates);

// "K" and `n` in 7 digits: 8-byte keys that sort as their numbers.
std::string key8(uint32_t n);

// A key of `length` bytes: `text` padded with spaces.
std::string padded(const std::string& text, size_t length);

}  // namespace tarvex::test
