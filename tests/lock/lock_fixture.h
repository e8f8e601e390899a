// What the lock tests share: a table (a data file of 100-byte records with a
// 161-byte header, and two indexes over it) in a fresh directory, pack
// helpers that work in the test and in a Peer's child alike (they return
// statuses and assert nothing), and a lock vector that records every call of
// the lock service before passing it on to the built-in routine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_test.h"
#include "tarvex/tarvex.h"

namespace tarvex::test {

// Fields SSN C 9, LNAME C 40, FNAME C 40, DEPT C 10: header length
// 32 * 4 + 33 = 161, record length 1 + 99 = 100.
constexpr uint32_t kHeaderLength = 161;
constexpr uint32_t kRecordLength = 100;

struct TablePaths {
  std::string data;
  std::string index1;  // key SSN
  std::string index2;  // key LNAME
};

struct Table {
  int32_t data = 0;
  int32_t index1 = 0;
  int32_t index2 = 0;
};

// Creates the data file and both indexes (closed, empty).
int32_t create_table(const TablePaths& paths);
// Opens the data file and both indexes bound to it.
int32_t open_table(const TablePaths& paths, Table* table);
int32_t open_data(const std::string& path, int32_t* handle);
int32_t open_index(const std::string& path, int32_t data_handle, int32_t* handle);

// The record of row `n`: SSN n in nine digits, LNAME "L" + n, FNAME, DEPT.
std::string row_record(uint32_t n);
// Adds row `n` to the data file and its keys to both indexes, the way a
// caller without INSERT_XB does it. Returns the first failing status.
int32_t add_row(const Table& table, uint32_t n);
// Adds rows 1 to `rows` and writes the three headers.
int32_t add_rows_and_flush(const Table& table, uint32_t rows);

// One LockPack call (codes 82 to 85, 88, 89); the gate's result.
int32_t lock_call(int32_t func, int32_t handle, uint32_t mode = 0, uint32_t first = 0,
                  uint32_t count = 0);
// Two packs over the table's indexes, linked, with func set; data part whole
// file and exclusive unless changed by the caller.
struct LockList {
  LockPack packs[2];
  LockList(int32_t func, const Table& table);
  void set_func(int32_t func) { packs[0].func = packs[1].func = func; }
  int32_t call() { return CallGate(&packs[0]); }
};

StatDataPack stat_data(int32_t handle);
StatIndexPack stat_index(int32_t handle);
int32_t handle_call(int32_t func, int32_t handle);  // HandlePack codes

// Little-endian 32-bit number at `offset` of a file on disk.
uint32_t file_u32(const std::string& path, uint32_t offset);
// Overwrites 4 bytes of a file on disk, as another program would.
void poke_u32(const std::string& path, uint32_t offset, uint32_t value);

// The lock state flags of the control block head.
constexpr uint32_t kFlagDirty = 1;
constexpr uint32_t kFlagLocked = 2;
constexpr uint32_t kFlagShared = 4;

// One call of the lock service.
struct LockCall {
  int32_t handle;
  uint32_t mode;
  uint32_t offset;
  uint32_t length;
  bool operator==(const LockCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LockCall& call);

// Installs a lock vector that records each call and passes it on to the
// built-in routine; the destructor puts the previous vector back.
class LockRecorder {
 public:
  LockRecorder();
  ~LockRecorder();
  LockRecorder(const LockRecorder&) = delete;
  LockRecorder& operator=(const LockRecorder&) = delete;

  std::vector<LockCall> calls;              // the lock protocol's calls
  std::vector<LockCall> writer_byte_calls;  // the writer byte's (offset 0xFFFFFFFF)

 private:
  intptr_t previous_ = 0;
};

// A running engine and the table's paths in a fresh directory (files
// created, not opened).
class LockTest : public EngineTest {
 protected:
  void SetUp() override;
  TablePaths paths_;
};

}  // namespace tarvex::test
