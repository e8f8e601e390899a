/*
 * Builds the lock tests' table and drives the engine through packs: create_table makes the data
 * file and its SSN and LNAME indexes, open_table opens all three read-write with sharing, and
 * add_row appends a record, then builds and stores its key in each index under the record number
 * the add returned. Every helper hands back the gate's status and stops at the first failure.
 * LockRecorder points the lock vector at recording_lock, which finds the recorder through a
 * file-scope pointer, logs the call and forwards it unchanged.
 */
#include "lock_fixture.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/builtins.h"

namespace tarvex::test {
namespace {

// strncpy copies at most sizeof name minus one bytes, so the zeroed last byte of f keeps the name
// terminated; every field is of type 'C'.
FieldDescriptor field(const char* name, uint8_t width) {
  FieldDescriptor f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = 'C';
  f.length = width;
  return f;
}

int32_t create_index(const std::string& path, const char* expression, int32_t data) {
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  pack.name = path.c_str();
  pack.expression = expression;
  pack.data_handle = data;
  pack.key_flags = 1;  // byte order, no duplicates
  pack.node_size = 512;
  return call(pack);
}

int32_t close_call(int32_t func, int32_t handle) { return handle_call(func, handle); }

// Keys of `record` built and stored in one index.
int32_t store_key(int32_t index, const std::string& record, uint32_t number) {
  // The key is built into a zeroed 64-byte buffer and stored only if BUILD_KEY_XB succeeded; the
  // record number is whatever the caller got from the data file.
  uint8_t key[64] = {};
  auto build = make_pack<AccessPack>(BUILD_KEY_XB);
  build.handle = index;
  build.record_buffer = const_cast<char*>(record.data());
  build.key_buffer = key;
  if (int32_t status = call(build)) return status;
  auto store = make_pack<AccessPack>(STORE_KEY_XB);
  store.handle = index;
  store.record = int32_t(number);
  store.key_buffer = key;
  return call(store);
}

// The recorder in charge; the vector is a plain C function pointer.
LockRecorder* active_recorder = nullptr;

// Returns builtin::lock's result unchanged, so recording never alters a lock's outcome; calls are
// kept only while a recorder is active.
int32_t recording_lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length,
                       intptr_t extra) {
  // The writer byte (0xFFFFFFFF) is the engine's own business, not the lock
  // protocol's: it is recorded apart.
  if (active_recorder != nullptr) {
    auto& calls = offset == 0xFFFFFFFFu ? active_recorder->writer_byte_calls : active_recorder->calls;
    calls.push_back({handle, mode, offset, length});
  }
  return builtin::lock(handle, mode, offset, length, extra);
}

}  // namespace

// Widths 9 + 40 + 40 + 10 give the 99 data bytes of kRecordLength. A failing index skips the
// second index, but the data file is still closed, and the index status then wins over the close
// status.
int32_t create_table(const TablePaths& paths) {
  FieldDescriptor fields[] = {field("SSN", 9), field("LNAME", 40), field("FNAME", 40),
                              field("DEPT", 10)};
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = paths.data.c_str();
  create.field_count = 4;
  create.fields = fields;
  create.version = 3;
  if (int32_t status = call(create)) return status;
  int32_t data = 0;
  if (int32_t status = open_data(paths.data, &data)) return status;
  int32_t status = create_index(paths.index1, "SSN", data);
  if (status == 0) status = create_index(paths.index2, "LNAME", data);
  int32_t closed = close_call(CLOSE_DATA_XB, data);
  return status != 0 ? status : closed;
}

// The handle is written even when the open fails, so check the status before using it.
int32_t open_data(const std::string& path, int32_t* handle) {
  auto pack = make_pack<OpenDataPack>(OPEN_DATA_XB);
  pack.file_name = path.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  int32_t status = call(pack);
  *handle = pack.handle;
  return status;
}

int32_t open_index(const std::string& path, int32_t data_handle, int32_t* handle) {
  auto pack = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  pack.name = path.c_str();
  pack.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  pack.data_handle = data_handle;
  int32_t status = call(pack);
  *handle = pack.handle;
  return status;
}

int32_t open_table(const TablePaths& paths, Table* table) {
  if (int32_t status = open_data(paths.data, &table->data)) return status;
  if (int32_t status = open_index(paths.index1, table->data, &table->index1)) return status;
  return open_index(paths.index2, table->data, &table->index2);
}

// The leading space fills the record's first byte, then nine digits of n and padded text; n = 7
// gives " 000000007L7" at the start. The extra buffer byte is for snprintf's terminator, which the
// string drops.
std::string row_record(uint32_t n) {
  char text[kRecordLength + 1];
  std::snprintf(text, sizeof text, " %09u%-40s%-40s%-10s", n, ("L" + std::to_string(n)).c_str(),
                "FIRST", "DEPT");
  return std::string(text, kRecordLength);
}

int32_t add_row(const Table& table, uint32_t n) {
  std::string record = row_record(n);
  auto add = make_pack<AccessPack>(ADD_RECORD_XB);
  add.handle = table.data;
  add.record_buffer = record.data();
  if (int32_t status = call(add)) return status;
  const uint32_t number = uint32_t(add.record);
  if (int32_t status = store_key(table.index1, record, number)) return status;
  return store_key(table.index2, record, number);
}

// Headers are written only after every row is added, and not at all if an add fails.
int32_t add_rows_and_flush(const Table& table, uint32_t rows) {
  for (uint32_t n = 1; n <= rows; ++n) {
    if (int32_t status = add_row(table, n)) return status;
  }
  if (int32_t status = handle_call(FLUSH_DATA_HEADER_XB, table.data)) return status;
  if (int32_t status = handle_call(FLUSH_INDEX_HEADER_XB, table.index1)) return status;
  return handle_call(FLUSH_INDEX_HEADER_XB, table.index2);
}

int32_t lock_call(int32_t func, int32_t handle, uint32_t mode, uint32_t first, uint32_t count) {
  auto pack = make_pack<LockPack>(func);
  pack.handle = handle;
  pack.index_mode = mode;
  pack.data_mode = mode;
  pack.first_record = first;
  pack.record_count = count;
  return call(pack);
}

// packs{} zeroes modes, ranges and statuses, which the header reads as exclusive and whole-file;
// pack 1's next stays null and ends the list.
LockList::LockList(int32_t func, const Table& table) : packs{} {
  packs[0].func = func;
  packs[0].handle = table.index1;
  packs[0].next = &packs[1];
  packs[1].func = func;
  packs[1].handle = table.index2;
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void;
// the pack is returned even when the call failed.
StatDataPack stat_data(int32_t handle) {
  auto pack = make_pack<StatDataPack>(STAT_DATA_XB);
  pack.handle = handle;
  EXPECT_EQ(0, call(pack)) << "STAT_DATA_XB " << handle;
  return pack;
}

StatIndexPack stat_index(int32_t handle) {
  auto pack = make_pack<StatIndexPack>(STAT_INDEX_XB);
  pack.handle = handle;
  EXPECT_EQ(0, call(pack)) << "STAT_INDEX_XB " << handle;
  return pack;
}

int32_t handle_call(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  return call(pack);
}

uint32_t file_u32(const std::string& path, uint32_t offset) {
  return le32_at(read_file_bytes(path), offset);
}

void poke_u32(const std::string& path, uint32_t offset, uint32_t value) {
  patch_file_bytes(path, offset, le32(value));
}

std::ostream& operator<<(std::ostream& out, const LockCall& call) {
  return out << "{handle " << call.handle << ", mode " << call.mode << ", offset " << call.offset
             << ", length " << call.length << "}";
}

// The pointer is set before the vector is installed, so the first call routed to recording_lock
// already finds this recorder; previous_ keeps the old vector.
LockRecorder::LockRecorder() {
  active_recorder = this;
  EXPECT_EQ(0, set_vector(TX_VEC_LOCK, reinterpret_cast<intptr_t>(&recording_lock), &previous_));
}

// Restores the saved vector before clearing the pointer, so no later call reaches recording_lock.
LockRecorder::~LockRecorder() {
  EXPECT_EQ(0, set_vector(TX_VEC_LOCK, previous_));
  active_recorder = nullptr;
}

void LockTest::SetUp() {
  EngineTest::SetUp();
  paths_ = {path("table.dbf"), path("ssn.ix3"), path("lname.ix3")};
  ASSERT_EQ(0, create_table(paths_));
}

}  // namespace tarvex::test
