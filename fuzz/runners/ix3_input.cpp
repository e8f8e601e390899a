// The IX3 runner: byte 0 is a control byte, the rest an index file. Bit 0
// binds the index to the fixed data file; bits 1 to 3 give the number of keys
// stored and deleted. The index is walked both ways, searched, checked,
// changed and checked again: the walks must end, and an index that the
// checker passed must pass again after stores and deletes.
#include <cstring>
#include <string>

#include "runners/fuzz_inputs.h"
#include "runners/scratch_files.h"

namespace tarvex::fuzz {
namespace {

constexpr uint32_t kKeyBuffer = 64;
constexpr uint32_t kWalkSlack = 64;

// Walks from `first` with `step` until a call fails; the walk may not take
// more steps than the index has keys (and some slack for a damaged count).
void walk(int32_t handle, int32_t first, int32_t step, uint32_t limit) {
  uint8_t key[kKeyBuffer] = {};
  AccessPack pack{};
  pack.func = first;
  pack.handle = handle;
  pack.key_buffer = key;
  for (uint32_t steps = 0; CallGate(&pack) == 0; ++steps) {
    if (steps > limit) return;  // a damaged tree may be walked in a circle
    pack.func = step;
  }
}

// Key `n` of length `length`, made from the input's bytes and `n`.
void make_key(const uint8_t* data, size_t size, uint32_t n, uint32_t length, uint8_t* key) {
  for (uint32_t i = 0; i < length; ++i) {
    key[i] = size == 0 ? uint8_t(n) : data[(n * 31 + i) % size];
  }
  if (length > 0) key[0] = uint8_t('A' + n % 26);
}

int32_t check(int32_t handle, char* report, size_t report_size) {
  return TarvexCheckIndex(handle, report, report_size);
}

}  // namespace

void run_ix3_input(const uint8_t* data, size_t size, const std::string& dir) {
  if (size == 0) return;
  const uint8_t control = data[0];
  const std::string table = dir + "/bound.dbf", name = dir + "/input.ix3";
  if (!write_file(name, data + 1, size - 1)) return;
  int32_t data_handle = -1;
  if (control & 1) {
    if (ensure_fixed_table(table, false) != 0 || open_data(table, &data_handle) != 0) return;
  }
  int32_t handle = 0;
  if (open_index(name, data_handle, &handle) != 0) {
    if (data_handle != -1) (void)close_data(data_handle);
    return;
  }

  StatIndexPack stat{};
  stat.func = STAT_INDEX_XB;
  stat.handle = handle;
  if (const int32_t status = CallGate(&stat); status != 0) finding("STAT_INDEX_XB", status);
  const uint32_t length = stat.key_length;
  const uint32_t limit = (stat.key_count < 4096 ? stat.key_count : 4096) + kWalkSlack;
  walk(handle, FIRST_KEY_XB, NEXT_KEY_XB, limit);
  walk(handle, LAST_KEY_XB, PREV_KEY_XB, limit);

  uint8_t key[kKeyBuffer] = {};
  AccessPack pack{};
  pack.handle = handle;
  pack.key_buffer = key;
  make_key(data, size, 7, length, key);
  pack.func = EQUAL_KEY_XB;
  (void)CallGate(&pack);
  if (data_handle != -1) {
    std::string record = fixed_record(control);
    pack.func = BUILD_KEY_XB;
    pack.record_buffer = record.data();
    (void)CallGate(&pack);
    pack.func = GET_FIRST_XB;
    (void)CallGate(&pack);
    pack.func = GET_NEXT_XB;
    (void)CallGate(&pack);
    pack.record_buffer = nullptr;
  }

  char before[200], after[200];
  const int32_t sound_before = check(handle, before, sizeof before);
  const uint32_t changes = 1 + ((control >> 1) & 7);
  for (uint32_t n = 0; n < changes; ++n) {
    make_key(data, size, n, length, key);
    pack.func = STORE_KEY_XB;
    pack.record = int32_t(n + 1);
    (void)CallGate(&pack);
  }
  for (uint32_t n = 0; n < changes; n += 2) {
    make_key(data, size, n, length, key);
    pack.func = DELETE_KEY_XB;
    pack.record = int32_t(n + 1);
    (void)CallGate(&pack);
  }
  const int32_t sound_after = check(handle, after, sizeof after);
  // Keys of a sort id without a compare routine cannot be ordered (8533):
  // that is no damage. Anything else the checker finds is.
  if (sound_before == 0 && sound_after != 0 && sound_after != TX_BAD_SORT_FUNCTION) {
    finding("stores and deletes damaged a sound index", sound_after, after);
  }
  walk(handle, FIRST_KEY_XB, NEXT_KEY_XB, limit + changes);

  HandlePack header{};
  header.func = FLUSH_INDEX_HEADER_XB;
  header.handle = handle;
  (void)CallGate(&header);
  header.func = READ_INDEX_HEADER_XB;
  (void)CallGate(&header);
  (void)close_index(handle);
  if (data_handle != -1) (void)close_data(data_handle);
}

}  // namespace tarvex::fuzz
