// An open DBF table as the package holds it: its handle, its fields and the
// record, memo, lock and pack codes over it. Opening, closing and count()
// take the engine lock themselves; the other methods are steps of a larger
// operation and expect the caller to hold an EngineScope (engine_calls.h).
// Failures are StatusErrors; a closed table fails
// with 8306 (TX_BAD_HANDLE) instead of reaching the engine with a stale
// descriptor that may by now belong to another file.
#pragma once

#include <tarvex/tarvex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exclusive_holds.h"

namespace tarvex_py {

struct Field {
  std::string name;
  char type = 0;
  uint32_t width = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;  // in the record; the deletion flag is offset 0
  uint8_t flags = 0;    // descriptor byte 18: field flags in the tables that have them
};

// A field for CREATE_DATA_XB.
struct FieldSpec {
  std::string name;
  char type = 'C';
  uint32_t width = 0;
  uint32_t decimals = 0;
};

class DataFile {
 public:
  // OPEN_DATA_XB, STAT_DATA_XB and the descriptors. A table whose memo file
  // cannot be opened is closed again and the open fails with 8701.
  DataFile(const std::string& path, bool writable);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // CREATE_DATA_XB; version is the header's first byte (0x03, or 0x8B with memos).
  static void create(const std::string& path, const std::vector<FieldSpec>& fields,
                     uint32_t version);

  void close();
  bool closed() const { return handle_ == 0; }
  // The handle, or 8306 when closed. Call with the engine lock held.
  int32_t handle() const;
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }
  const std::vector<Field>& fields() const { return fields_; }
  uint32_t record_length() const { return record_length_; }
  uint32_t version() const { return version_; }
  bool has_memo_file() const { return has_memo_; }
  // Header byte 29, the language driver id naming the code page.
  uint8_t language_driver() const { return language_driver_; }

  // The record count as the engine holds it now (STAT_DATA_XB).
  uint32_t count() const;

  // Records first .. first + n - 1 into out, one after another. Raw bytes,
  // deletion flag first; a run longer than one is read in one call through
  // the file-service codes. Call with the engine lock held.
  void read_records(uint32_t first, uint32_t n, std::string* out) const;
  void read_record(uint32_t number, std::string* out) const { read_records(number, 1, out); }
  uint32_t add_record(const std::string& image);  // returns the new record's number
  void update_record(uint32_t number, const std::string& image);
  void set_deleted(uint32_t number, bool deleted);
  void remove_last_record(uint32_t number);

  // Memos: their bytes (exactly the stored length), a new one, a freed one.
  std::string read_memo(uint32_t number) const;
  uint32_t add_memo(const std::string& bytes);
  void delete_memo(uint32_t number);

  // PACK_RECORDS_XB; the progress callable of the caller's ProgressScope.
  void pack();

  // Exclusive whole-file locks of Table.lock() blocks over this file.
  ExclusiveHolds& exclusive_holds() { return exclusive_holds_; }
  const ExclusiveHolds& exclusive_holds() const { return exclusive_holds_; }
  // Whole-file (first 0) or record-range locks; they never wait.
  int32_t try_lock(bool shared, uint32_t first, uint32_t count);
  void unlock(uint32_t first, uint32_t count);

 private:
  std::string path_;
  bool writable_ = false;
  int32_t handle_ = 0;
  uint32_t record_length_ = 0;
  uint32_t version_ = 0;
  bool has_memo_ = false;
  uint8_t language_driver_ = 0;
  int32_t raw_handle_ = 0;  // the file-service descriptor for runs of records
  uint32_t header_length_ = 0;
  std::vector<Field> fields_;
  ExclusiveHolds exclusive_holds_;
};

// Files opened by the package share no access mode with others: Linux does
// not enforce the sharing bits, the lock codes protect.
constexpr uint32_t kReadMode = TX_MODE_READ | TX_MODE_DENY_NONE;
constexpr uint32_t kWriteMode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;

}  // namespace tarvex_py
