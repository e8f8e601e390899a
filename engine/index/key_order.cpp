// Key ordering. The compare routine of system variable N orders the keys of
// sort id N. The built-in routine serves ids 1-6: bytes, the collate table,
// and 16/32-bit integers, signed or unsigned, with the duplicate enumerator
// (2 bytes, big-endian) compared last. A routine installed by the caller gets
// the four public arguments only; the built-in, recognised by its address,
// also gets the sort id and the control block, so it never searches the
// registry in the middle of a descent.
//
// Keys shorter than the integer they should hold (possible for an index
// without a data file, whose key length the caller chose) compare as bytes,
// so no compare ever reads past the key length.
#include "core/engine_state.h"
#include "index/builtin_routines.h"

namespace tarvex {

using namespace ix3;

namespace {

// High keys: a key that orders after every key that can be stored.
constexpr uint8_t kAllOnes[kMaxKeyLength] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kHighSigned16[kMaxKeyLength] = {0xFF, 0x7F, 0xFF, 0xFF};
constexpr uint8_t kHighSigned32[kMaxKeyLength] = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF};
// The collation high key depends on the index's table; it is built here at
// each request (engine-wide, used under the engine mutex).
uint8_t collate_high_key[kMaxKeyLength];

const uint8_t* collation_high_key(const IndexControlBlock* icb) {
  const uint8_t* table = collate_table(icb);
  if (table[0xFF] == 0xFF) return kAllOnes;
  unsigned best = 0;
  for (unsigned c = 1; c < 256; ++c) {
    if (table[c] >= table[best]) best = c;
  }
  uint32_t data = key_length(icb);
  if (data > kMaxKeyLength) data = kMaxKeyLength;
  const bool duplicates = has_duplicates(icb) && data >= kEnumeratorSize;
  if (duplicates) data -= kEnumeratorSize;
  for (uint32_t i = 0; i < data; ++i) collate_high_key[i] = uint8_t(best);
  if (duplicates) store_u16be(collate_high_key + data, 0xFFFF);
  return collate_high_key;
}

intptr_t compare_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return intptr_t(a[i]) - intptr_t(b[i]);
  }
  return 0;
}

int sign_of(int64_t x) { return (x > 0) - (x < 0); }

// The enumerators after `data` bytes of each key: -1, 0 or +1.
intptr_t compare_enumerators(const uint8_t* a, const uint8_t* b, uint32_t data) {
  return sign_of(int64_t(load_u16be(a + data)) - load_u16be(b + data));
}

int64_t integer_at(uint32_t sort_id, const uint8_t* key) {
  switch (sort_id) {
    case kSortSigned16:
      return int16_t(load_u16le(key));
    case kSortUnsigned16:
      return load_u16le(key);
    case kSortSigned32:
      return int32_t(load_u32le(key));
    default:
      return load_u32le(key);
  }
}

}  // namespace

intptr_t builtin_compare(uint32_t sort_id, const IndexControlBlock* icb, const uint8_t* key1,
                         const uint8_t* key2, uint32_t length) {
  const bool duplicates = icb != nullptr && has_duplicates(icb);
  if (key1 == nullptr && key2 == nullptr) {
    if (icb == nullptr) return intptr_t(kAllOnes);
    if (sort_id == kSortSigned16) return intptr_t(kHighSigned16);
    if (sort_id == kSortSigned32) return intptr_t(kHighSigned32);
    if (sort_id == kSortCollate) return intptr_t(collation_high_key(icb));
    return intptr_t(kAllOnes);
  }
  if (length == 0) return 0;
  if (icb == nullptr || sort_id < kSortCollate || sort_id > kSortUnsigned32) {
    return compare_bytes(key1, key2, length);
  }
  if (sort_id == kSortCollate) {
    const bool enumerated = duplicates && length >= kEnumeratorSize;
    const uint32_t data = enumerated ? length - kEnumeratorSize : length;
    const uint8_t* table = collate_table(icb);
    for (uint32_t i = 0; i < data; ++i) {
      const int w1 = table[key1[i]], w2 = table[key2[i]];
      if (w1 != w2) return w1 - w2;
    }
    return enumerated ? compare_enumerators(key1, key2, data) : 0;
  }
  const uint32_t width = sort_id <= kSortUnsigned16 ? 2 : 4;
  if (length < width) return compare_bytes(key1, key2, length);
  const int order = sign_of(integer_at(sort_id, key1) - integer_at(sort_id, key2));
  if (order != 0 || !duplicates || length < width + kEnumeratorSize) return order;
  return compare_enumerators(key1, key2, width);
}

intptr_t builtin_compare_routine(const void* key1, const void* key2, uint32_t length,
                                 int32_t index_handle) {
  const ControlBlockHead* head = registry_find(index_handle);
  const IndexControlBlock* icb = head != nullptr && !is_data(head)
                                     ? reinterpret_cast<const IndexControlBlock*>(head)
                                     : nullptr;
  return builtin_compare(icb != nullptr ? sort_id(icb) : kSortBytes, icb,
                         static_cast<const uint8_t*>(key1), static_cast<const uint8_t*>(key2),
                         length);
}

namespace {

// The routine of the index's sort id, or 0.
intptr_t compare_routine_of(const IndexControlBlock* icb) {
  const uint32_t id = sort_id(icb);
  if (id < TX_SYSVAR_COMPARE_FIRST || id > TX_SYSVAR_COMPARE_LAST) return 0;
  return sysvar(int(id));
}

bool is_builtin_byte_order(const IndexControlBlock* icb, intptr_t routine) {
  return routine == reinterpret_cast<intptr_t>(&builtin_compare_routine) &&
         sort_id(icb) == kSortBytes;
}

intptr_t call_compare(const IndexControlBlock* icb, intptr_t routine, const uint8_t* a,
                      const uint8_t* b) {
  if (routine == reinterpret_cast<intptr_t>(&builtin_compare_routine)) {
    return builtin_compare(sort_id(icb), icb, a, b, key_length(icb));
  }
  return reinterpret_cast<TxCompareFn>(routine)(a, b, key_length(icb), icb->handle);
}

}  // namespace

int32_t compare_routine_ready(const IndexControlBlock* icb) {
  return compare_routine_of(icb) != 0 ? 0 : TX_BAD_SORT_FUNCTION;
}

KeyOrder key_order_of(const IndexControlBlock* icb) {
  const intptr_t routine = compare_routine_of(icb);
  return KeyOrder{icb, routine, is_builtin_byte_order(icb, routine), key_length(icb)};
}

int compare_keys_in(const KeyOrder& order, const uint8_t* a, const uint8_t* b) {
  if (order.routine == 0) return 0;
  const intptr_t result = call_compare(order.icb, order.routine, a, b);
  return (result > 0) - (result < 0);
}

int compare_keys(const IndexControlBlock* icb, const uint8_t* a, const uint8_t* b) {
  // The built-in byte order, the commonest case, without its dispatch.
  return compare_keys(key_order_of(icb), a, b);
}

bool orders_bytewise(const IndexControlBlock* icb) {
  return is_builtin_byte_order(icb, compare_routine_of(icb));
}

void high_key(const IndexControlBlock* icb, const uint8_t** key, int32_t* status) {
  *key = nullptr;
  const intptr_t routine = compare_routine_of(icb);
  const intptr_t address = routine != 0 ? call_compare(icb, routine, nullptr, nullptr) : 0;
  *status = address != 0 ? 0 : TX_BAD_SORT_FUNCTION;
  if (address != 0) *key = reinterpret_cast<const uint8_t*>(address);
}

}  // namespace tarvex
