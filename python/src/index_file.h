// An open IX3 index bound to a DataFile: its key definition, the key and
// record walk, REINDEX_XB, the structural check and LOCK_XB. As for
// DataFile, open and close take the engine lock; the rest expects the
// caller's EngineScope.
#pragma once

#include <tarvex/tarvex.h>

#include <cstdint>
#include <memory>
#include <string>

#include "data_file.h"

namespace tarvex_py {

constexpr size_t kKeyBufferSize = 64;  // the longest key the engine stores

struct IndexDefinition {
  std::string expression;
  uint32_t sort_id = 1;
  bool unique = true;
  uint32_t node_size = 512;
};

class IndexFile {
 public:
  // OPEN_INDEX_XB bound to `table`. An index not closed cleanly (8524) or
  // older than its table's last pack (8525) is open all the same and needs
  // reindex(): needs_rebuild() says so; key walks fail with that status
  // until then.
  IndexFile(std::shared_ptr<DataFile> table, const std::string& path, bool writable);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // CREATE_INDEX_XB over `table`; the file must not exist.
  static void create(const DataFile& table, const std::string& path,
                     const IndexDefinition& definition);

  void close();
  bool closed() const { return handle_ == 0; }
  int32_t handle() const;  // or 8306 when closed
  const std::string& path() const { return path_; }
  const std::shared_ptr<DataFile>& table() const { return table_; }
  int32_t needs_rebuild() const { return rebuild_status_; }

  // The definition and counts as the engine holds them now (STAT_INDEX_XB).
  StatIndexPack stat() const;
  uint32_t key_length() const { return key_length_; }
  // The bytes compared between keys: the key less its duplicate enumerator.
  uint32_t compared_length() const { return duplicates_ ? key_length_ - 2 : key_length_; }
  bool duplicates() const { return duplicates_; }
  uint32_t sort_id() const { return sort_id_; }
  // Orders the data of two keys (enumerators left out) as the index's
  // built-in sort function does: negative, 0 or positive. Sort ids 1 to 6.
  int compare_data(const uint8_t* a, const uint8_t* b) const;

  // One key step (FIRST_KEY_XB, EQUAL_KEY_XB, NEXT_KEY_XB, ...): the status,
  // with the key and record number on success. Remembers who moved the
  // cursor last, so that a walk can tell whether it must seek again.
  int32_t step(int32_t func, uint8_t* key, int32_t* record, const void* owner);
  const void* cursor_owner() const { return cursor_owner_; }
  // After a write through the index (INSERT_XB, UPDATE_XB) moved the cursor.
  void forget_cursor() { cursor_owner_ = nullptr; }

  // BUILD_KEY_XB of `record_image` (8610 counts as built).
  std::string build_key(const std::string& record_image) const;

  // REINDEX_XB, with the caller's ProgressScope.
  void reindex();
  // TarvexCheckIndex: "" when sound, else what is wrong; other statuses fail.
  std::string check() const;
  // Exclusive whole-file locks of Table.lock() blocks over this file.
  ExclusiveHolds& exclusive_holds() { return exclusive_holds_; }
  const ExclusiveHolds& exclusive_holds() const { return exclusive_holds_; }
  // LOCK_XB over the index and its table; never waits.
  int32_t try_lock(bool shared);
  void unlock();

 private:
  void read_definition();

  std::shared_ptr<DataFile> table_;
  std::string path_;
  int32_t handle_ = 0;
  int32_t rebuild_status_ = 0;
  uint32_t key_length_ = 0;
  bool duplicates_ = false;
  uint32_t sort_id_ = 1;
  uint8_t collate_[256] = {};
  const void* cursor_owner_ = nullptr;
  ExclusiveHolds exclusive_holds_;
};

}  // namespace tarvex_py
