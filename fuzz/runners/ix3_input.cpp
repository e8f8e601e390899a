// The IX3 runner: byte 0 is a control byte, the rest an index file. Bit 0
// binds the index to the fixed data file; bits 1 to 3 give the number of
// distinct keys changed, bits 4 to 7 how many rounds of stores and deletes
// run over them (up to 8 x 16, enough to split and merge nodes and to reuse
// freed ones). The index is walked both ways, searched, checked, then
// changed with the checker run after every store and delete: the walks must
// end, an index that the checker passed must pass after each change, a key
// stored into it must be found, and a change refused on it must leave it as
// it was.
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

uint32_t key_count_of(int32_t handle) {
  StatIndexPack stat{};
  stat.func = STAT_INDEX_XB;
  stat.handle = handle;
  return CallGate(&stat) == 0 ? stat.key_count : 0;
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

  char report[200];
  const bool sound = check(handle, report, sizeof report) == 0;
  const uint32_t keys = 1 + ((control >> 1) & 7);
  const uint32_t rounds = 1 + (control >> 4);
  // Each round stores the keys (distinct per round), then deletes every other
  // key of the round before, so that nodes split, merge and are reused.
  for (uint32_t round = 0; round < rounds; ++round) {
    for (uint32_t i = 0; i < 2 * keys; ++i) {
      const bool store = i < keys;
      const uint32_t n = store ? round * keys + i : (round - 1) * keys + (i - keys);
      if (!store && (round == 0 || (i - keys) % 2 != 0)) continue;
      make_key(data, size, n, length, key);
      pack.func = store ? STORE_KEY_XB : DELETE_KEY_XB;
      pack.record = int32_t(n + 1);
      const uint32_t count_before = key_count_of(handle);
      const int32_t status = CallGate(&pack);
      if (!sound) continue;
      const uint32_t expected = status != 0 ? count_before
                                : store     ? count_before + 1
                                            : count_before - 1;
      if (key_count_of(handle) != expected) finding("a change miscounted the keys", status);
      // Keys of a sort id without a compare routine cannot be ordered
      // (8533): that is no damage. Anything else the checker finds is.
      const int32_t verdict = check(handle, report, sizeof report);
      if (verdict != 0 && verdict != TX_BAD_SORT_FUNCTION) {
        finding(store ? "a store damaged a sound index" : "a delete damaged a sound index", status,
                report);
      }
      if (store && status == 0) {
        pack.func = EQUAL_KEY_XB;
        const int32_t found = CallGate(&pack);
        // A first key goes into an empty tree without a compare; finding it
        // needs one.
        if (found != 0 && found != TX_BAD_SORT_FUNCTION)
          finding("a stored key is not found", found);
      }
    }
  }
  walk(handle, FIRST_KEY_XB, NEXT_KEY_XB, limit + keys * rounds);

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
