// Building a key from a record: a loop over the part descriptors that copies
// bytes out of the record, upper-cases the parts made inside UPPER() and, for
// the integer sort ids, turns a numeric field into a little-endian integer.
// With the duplicates flag the key ends in a zero enumerator. A record whose
// delete flag equals the record-skip byte (system variable 36) gets its key
// all the same, reported with 8610.
#include <cstring>

#include "core/engine_state.h"
#include "index/builtin_routines.h"
#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex {

using namespace ix3;

namespace {

constexpr uint32_t kDefaultNumberWidth = 15;

// Integer key part: the field's text as a 32-bit value, 2 or 4 bytes.
uint32_t store_integer_part(const IndexControlBlock* icb, const uint8_t* part, const uint8_t* src,
                            uint8_t* out, uint32_t room) {
  uint32_t width = load_u32le(part + kPartSize);  // the slot after the descriptor
  if (width == 0) width = kDefaultNumberWidth;
  const int32_t value = nls::decimal_parse(reinterpret_cast<const char*>(src), width);
  uint8_t bytes[4];
  store_u32le(bytes, uint32_t(value));
  uint32_t size = sort_id(icb) <= kSortUnsigned16 ? 2 : 4;
  if (size > room) size = room;
  std::memcpy(out, bytes, size);
  return size;
}

}  // namespace

int32_t builtin_build_key(const IndexControlBlock* icb, const uint8_t* record, uint8_t* key,
                          uint32_t* key_length_out, uint32_t* key_flags_out) {
  if (key == nullptr) return TX_NO_KEY_BUFFER;
  if (record == nullptr) return TX_NO_RECORD_BUFFER;
  if (data_handle(icb) == -1) return TX_NO_DATA_FILE;

  // The header was checked on open: key length 1..64, at most 16 parts. The
  // key is written only up to its data length whatever the parts claim.
  const uint32_t length = key_length(icb);
  const bool duplicates = has_duplicates(icb) && length >= kEnumeratorSize;
  const uint32_t data = duplicates ? length - kEnumeratorSize : length;
  const bool integer = is_integer_sort(sort_id(icb));
  std::memset(key, 0, length);

  uint32_t at = 0;
  const uint32_t parts = part_count(icb);
  for (uint32_t i = 0; i < parts && at < data; ++i) {
    const uint8_t* part = icb->header + kOffKeyParts + i * kPartSize;
    const uint8_t type = part[kPartType];
    const uint8_t* src = record + 1 + load_u16le(part + kPartOffset);
    if (integer && type == 'N') {
      at += store_integer_part(icb, part, src, key + at, data - at);
      break;  // an integer key has exactly one part
    }
    uint32_t size = part[kPartLength];
    if (size > data - at) size = data - at;
    std::memcpy(key + at, src, size);
    if (type == ('C' | kUpperBit)) {
      char* text = reinterpret_cast<char*>(key + at);
      // A failing replacement leaves the text as it was; the key still stands.
      (void)os::upper_case(text, size);
      const uint32_t end = uint32_t(strnlen(text, size));
      std::memset(text + end, 0, size - end);
    }
    at += size;
  }

  if (key_length_out != nullptr) *key_length_out = length;
  if (key_flags_out != nullptr) *key_flags_out = key_flags(icb);
  const uint8_t skip = uint8_t(sysvar(TX_SYSVAR_SKIP_BYTE));
  return skip != 0 && record[0] == skip ? TX_RECORD_SKIPPED : 0;
}

int32_t builtin_key_build_routine(int32_t index_handle, const void* record, void* key,
                                  uint32_t* key_length_out, uint32_t* key_flags_out) {
  if (key == nullptr) return TX_NO_KEY_BUFFER;
  if (record == nullptr) return TX_NO_RECORD_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(index_handle, &icb)) return status;
  return builtin_build_key(icb, static_cast<const uint8_t*>(record), static_cast<uint8_t*>(key),
                           key_length_out, key_flags_out);
}

int32_t build_index_key(IndexControlBlock* icb, const void* record, void* key) {
  const intptr_t routine = sysvar(TX_SYSVAR_KEY_BUILD);
  if (routine == 0) return TX_NO_KEY_BUILDER;
  uint32_t length = 0, flags = 0;
  if (routine == reinterpret_cast<intptr_t>(&builtin_key_build_routine)) {
    return builtin_build_key(icb, static_cast<const uint8_t*>(record), static_cast<uint8_t*>(key),
                             &length, &flags);
  }
  return reinterpret_cast<TxKeyBuildFn>(routine)(icb->handle, record, key, &length, &flags);
}

}  // namespace tarvex
