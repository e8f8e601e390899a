// Keys and records: FIND_RECORD_KEY_XB, which finds the stored entry of one
// record, and the record read behind the GET codes.
#include "index/btree_record.h"

#include <cstring>

#include "core/engine_state.h"
#include "data/data_file.h"
#include "index/btree.h"
#include "index/cursor.h"
#include "index/index_operations.h"

namespace tarvex {

int32_t read_bound_record(IndexControlBlock* icb, uint32_t record, void* buffer) {
  DataControlBlock* dcb = nullptr;
  if (int32_t status = find_data_file(data_handle(icb), &dcb)) return status;
  return read_record(dcb, record, buffer);
}

namespace {

// True when `stored` holds the same key data as `built` under the index's
// order, whatever its enumerator. (Under a collating order the bytes of equal
// key data may differ in letter case, and a walk that compared bytes would
// stop short of a record whose key was stored in another case.)
bool same_key_data(const IndexControlBlock* icb, const uint8_t* stored, const uint8_t* built) {
  const uint32_t length = key_length(icb);
  uint8_t probe[ix3::kMaxKeyLength];
  std::memcpy(probe, stored, length);
  std::memcpy(probe + length - ix3::kEnumeratorSize, built + length - ix3::kEnumeratorSize,
              ix3::kEnumeratorSize);
  return compare_keys(icb, probe, built) == 0;
}

}  // namespace

int32_t find_record_key(IndexControlBlock* icb, uint32_t record, const void* record_image,
                        uint8_t* key) {
  if (sysvar(TX_SYSVAR_KEY_BUILD) == 0) return TX_NO_KEY_BUILDER;
  if (data_handle(icb) == -1) return TX_NO_DATA_FILE;
  int32_t status = build_index_key(icb, record_image, key);
  if (status != 0 && status != TX_RECORD_SKIPPED) return status;
  return find_built_record_key(icb, record, key);
}

int32_t find_built_record_key(IndexControlBlock* icb, uint32_t record, uint8_t* key) {
  const uint32_t length = key_length(icb);
  uint8_t stored[ix3::kMaxKeyLength];
  uint32_t stored_record = 0;
  int32_t status = search_key(icb, key);
  if (status == 0) {
    if (int32_t read = read_cursor_entry(icb, stored, &stored_record)) return read;
  } else if (status != TX_KEY_NOT_FOUND) {
    return status;
  }
  if (status != 0 || stored_record != record) {
    // Entries of the same key data follow one another in enumerator order.
    if (!has_duplicates(icb) || length < ix3::kEnumeratorSize) return TX_KEY_NOT_FOUND;
    do {
      if (int32_t step = step_forward(icb)) return step;
      if (int32_t read = read_cursor_entry(icb, stored, &stored_record)) return read;
      if (!same_key_data(icb, stored, key)) return TX_KEY_NOT_FOUND;
    } while (stored_record != record);
  }
  if (int32_t status = remember_cursor_entry(icb)) return status;
  std::memcpy(key, icb->current_key, length);
  return 0;
}

int32_t op_find_record_key_xb(void* raw) {
  AccessPack* pack = static_cast<AccessPack*>(raw);
  if (pack->key_buffer == nullptr) return TX_NO_KEY_BUFFER;
  if (pack->record_buffer == nullptr) return TX_NO_RECORD_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_usable_index(pack->handle, &icb)) return status;
  return find_record_key(icb, uint32_t(pack->record), pack->record_buffer,
                         static_cast<uint8_t*>(pack->key_buffer));
}

}  // namespace tarvex
