// The key-expression runner: byte 0 picks the sort id, the rest is the
// expression text (cut to the 159 characters an index holds), compiled by
// CREATE_INDEX_XB against the fixed table. An expression that compiles makes
// an index that opens, builds a key from a record, stores and finds it.
#include <cstring>
#include <string>

#include "runners/fuzz_inputs.h"
#include "runners/scratch_files.h"

namespace tarvex::fuzz {
namespace {

constexpr size_t kMaxExpression = 159;
constexpr uint32_t kSortIds[] = {1, 2, 3, 4, 5, 6, 1 | TX_KEY_DUPLICATES, 2 | TX_KEY_CHARSET_ANSI};

void use_index(const std::string& name, int32_t data_handle, uint8_t control) {
  int32_t handle = 0;
  const int32_t opened = open_index(name, data_handle, &handle);
  if (opened != 0) finding("a freshly created index does not open", opened);
  std::string record = fixed_record(control);
  uint8_t key[64] = {}, found[64] = {};
  AccessPack pack{};
  pack.func = BUILD_KEY_XB;
  pack.handle = handle;
  pack.record_buffer = record.data();
  pack.key_buffer = key;
  int32_t status = CallGate(&pack);
  if (status != 0 && status != TX_RECORD_SKIPPED) finding("BUILD_KEY_XB", status);
  pack.func = STORE_KEY_XB;
  pack.record = 1;
  status = CallGate(&pack);
  if (status != 0) finding("STORE_KEY_XB into an empty index", status);
  pack.func = FIRST_KEY_XB;
  pack.key_buffer = found;
  status = CallGate(&pack);
  if (status != 0 || pack.record != 1) finding("the stored key is not first", status);
  char report[200];
  status = TarvexCheckIndex(handle, report, sizeof report);
  if (status != 0) finding("checker", status, report);
  (void)close_index(handle);
}

}  // namespace

void run_expression_input(const uint8_t* data, size_t size, const std::string& dir) {
  if (size == 0) return;
  const uint8_t control = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() > kMaxExpression) text.resize(kMaxExpression);
  const std::string table = dir + "/fields.dbf", name = dir + "/expression.ix3";
  int32_t data_handle = 0;
  if (ensure_fixed_table(table, false) != 0 || open_data(table, &data_handle) != 0) return;
  remove_file(name);
  CreateIndexPack create{};
  create.func = CREATE_INDEX_XB;
  create.name = name.c_str();
  create.expression = text.c_str();
  create.data_handle = data_handle;
  create.key_flags = kSortIds[control % (sizeof kSortIds / sizeof kSortIds[0])];
  create.node_size = 512u << (control >> 6 & 1);
  if (CallGate(&create) == 0) use_index(name, data_handle, control);
  remove_file(name);
  (void)close_data(data_handle);
}

}  // namespace tarvex::fuzz
