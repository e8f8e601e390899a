// A running engine with one index without a data file (data handle -1, key
// length in the creation flags), so that the tree can be tested without
// records, and helpers for the key codes and the checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_checker.h"
#include "index/index_file.h"
#include "support/engine_test.h"

namespace tarvex::test {

struct IndexShape {
  uint32_t node_size = 512;
  uint32_t key_length = 8;
  uint32_t sort_id = 1;
  bool duplicates = false;
};

// Result of one key code.
struct KeyResult {
  int32_t status;
  std::string key;  // key-length bytes of the key buffer after the call
  int32_t record;
};

class BtreeTest : public EngineTest {
 protected:
  // Creates and opens `name` with `shape`; asserts success.
  void open_new(const IndexShape& shape, const std::string& name = "t.ix3");
  // A data file with one field NAME C(`width`), opened, and an index over
  // NAME bound to it (sort id and duplicates from `shape`; its key length is
  // the width, plus 2 with duplicates).
  void open_new_bound(const IndexShape& shape, uint32_t width = 6);
  // Appends a record whose NAME is `name`; returns its number.
  int32_t add_record(const std::string& name);
  void close_index();
  void reopen();

  int32_t store(const std::string& key, int32_t record);
  int32_t remove(const std::string& key);
  // Runs a key code (60 to 64, 68, 70 to 74). `in` fills the key buffer first
  // (the key sought, or the re-seek key); the rest of the buffer is zero.
  KeyResult key_code(int32_t func, const std::string& in = std::string());

  IndexControlBlock* icb() const;
  // The checker's verdict: "" when sound, else its description.
  std::string check() const;
  // Node `number` as the file holds it.
  std::string node_bytes(uint32_t number) const;
  // Nodes on the free list, from the head.
  std::vector<uint32_t> free_list() const;
  std::string file_bytes() const { return read_file_bytes(name_); }

  // A key of the index's length: `text` padded with spaces (or cut).
  std::string key(const std::string& text) const;

  int32_t handle_ = 0;
  int32_t data_handle_ = -1;
  uint32_t record_width_ = 0;
  IndexShape shape_;
  std::string name_;
};

}  // namespace tarvex::test
