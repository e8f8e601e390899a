// The tool's way into the engine: starting and stopping it, and the data,
// index and raw files it opens. Everything goes through the CallGate (and
// TarvexCheckIndex); each call returns the engine's status.
#pragma once

#include <tarvex/tarvex.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex_cli {

// Files are opened for reading or for reading and writing, never denying
// others (Linux does not enforce sharing bits; the lock codes protect).
constexpr uint32_t kReadMode = TX_MODE_READ | TX_MODE_DENY_NONE;
constexpr uint32_t kWriteMode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
constexpr size_t kKeyBufferSize = 64;

// INIT_XB when made, EXIT_XB when destroyed (which closes whatever is still
// open); the exit routine is also registered with atexit.
class Engine {
 public:
  Engine() = default;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  [[nodiscard]] int32_t start();
  uint32_t version() const { return version_; }

 private:
  bool started_ = false;
  uint32_t version_ = 0;
};

struct Field {
  std::string name;
  char type = 0;
  uint32_t width = 0;
  uint32_t decimals = 0;
  uint32_t offset = 0;  // in the record; the deletion flag is offset 0
  uint8_t byte18 = 0;   // descriptor byte 18: the field flags in tables that keep them
};

// An open data file: its fields, counts and records. Closed by close() or
// by the destructor.
class DataTable {
 public:
  DataTable() = default;
  ~DataTable();
  DataTable(const DataTable&) = delete;
  DataTable& operator=(const DataTable&) = delete;

  // OPEN_DATA_XB, STAT_DATA_XB and GET_DESCRIPTOR_XB for every field. 8701
  // (memo file not opened) leaves the table open and usable: memo_status()
  // keeps it and open() returns 0.
  [[nodiscard]] int32_t open(const std::string& file, uint32_t mode);
  // CLOSE_DATA_XB; 0 when nothing is open.
  [[nodiscard]] int32_t close();
  // STAT_DATA_XB again (record count after a pack, for example).
  [[nodiscard]] int32_t refresh();

  int32_t handle() const { return handle_; }
  const std::string& file() const { return file_; }
  const std::vector<Field>& fields() const { return fields_; }
  const StatDataPack& stat() const { return stat_; }
  uint32_t record_count() const { return stat_.record_count; }
  uint32_t record_length() const { return stat_.record_length; }
  bool has_memo_file() const { return stat_.memo_handle != 0; }
  int32_t memo_status() const { return memo_status_; }

  // GET_RECORD_XB of record `number` into *record (record-length bytes).
  [[nodiscard]] int32_t read(uint32_t number, std::string* record) const;
  // The text of memo `number` up to its first NUL (the demonstration stores
  // a NUL after each note), read in pieces so that a damaged length costs no
  // more than the file holds.
  [[nodiscard]] int32_t read_memo(uint32_t number, std::string* text) const;

 private:
  std::string file_;
  int32_t handle_ = 0;
  int32_t memo_status_ = 0;
  StatDataPack stat_{};
  std::vector<Field> fields_;
};

// An open index file, bound to a data file or to none.
class IndexFile {
 public:
  IndexFile() = default;
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // OPEN_INDEX_XB and STAT_INDEX_XB; data_handle -1 binds no data file. An
  // index the engine reports as not closed cleanly (8524) or older than its
  // table's last pack (8525) is open all the same (REINDEX_XB repairs it):
  // not_closed_cleanly() and opened_stale() say so.
  [[nodiscard]] int32_t open(const std::string& file, uint32_t mode, int32_t data_handle);
  [[nodiscard]] int32_t close();
  [[nodiscard]] int32_t refresh();

  int32_t handle() const { return handle_; }
  const std::string& file() const { return file_; }
  const StatIndexPack& stat() const { return stat_; }
  uint32_t key_length() const { return stat_.key_length; }
  // Key bytes that belong to the key itself: the key length less the
  // duplicate enumerator when the index allows duplicates.
  uint32_t compared_length() const;
  // The engine refuses key operations until the index is rebuilt.
  bool not_closed_cleanly() const { return (stat_.state_flags & kNotClosedCleanlyFlag) != 0; }
  // The open found the table packed since the index was last built.
  bool opened_stale() const { return opened_stale_; }

 private:
  static constexpr uint32_t kNotClosedCleanlyFlag = 0x0008;  // STAT_INDEX_XB state flag
  std::string file_;
  int32_t handle_ = 0;
  StatIndexPack stat_{};
  bool opened_stale_ = false;
};

// Byte 14 of a data file's header as it lies on disk: 0 when it was closed
// cleanly, 1 or 2 while a writer (live, or dead) has it marked. 0xFF when it
// cannot be read.
uint8_t raw_unclean_mark(const std::string& data_file);

// A file read raw through the file-service codes (OPEN_FILE_XB and
// friends), for headers that no engine operation describes.
class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  [[nodiscard]] int32_t open(const std::string& file);
  uint32_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; *bytes receives what was read
  // (fewer at the end of the file).
  [[nodiscard]] int32_t read(uint32_t offset, uint32_t count, std::string* bytes) const;

 private:
  int32_t handle_ = 0;
  uint32_t size_ = 0;
};

// Whole-file locks: one data file (LOCK_DATA_XB), or an index and its data
// file (LOCK_XB); the lock is released on destruction. The engine never
// waits: a file locked by another process fails at once.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  [[nodiscard]] int32_t lock_data(int32_t data_handle, bool shared);
  [[nodiscard]] int32_t lock_index(int32_t index_handle, bool shared);
  // Releases the lock (the release of an exclusive lock writes the headers).
  [[nodiscard]] int32_t unlock();

 private:
  LockPack pack_{};
  bool held_ = false;
};

// Little-endian numbers in raw bytes.
uint32_t load_u32(const std::string& bytes, size_t offset);
uint16_t load_u16(const std::string& bytes, size_t offset);

}  // namespace tarvex_cli
