/*
 * Turns a value typed by the user into index key bytes and walks an index's records in key order
 * between two such keys. key_for_value either pads the text itself or, when the key expression
 * names exactly one table field, writes the value into a blank record and has the engine build the
 * key with BUILD_KEY_XB, so the bytes match what the index stores. walk_keys positions the index
 * and then steps through it. It stops at the index's end, past range.to as judged by the index's
 * own compare routine, or when the visitor returns false.
 */
#include "index_order.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvex_cli {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The one field the key expression names (words not followed by '('), or
// nullptr when it names none or several.
const Field* single_key_field(const std::string& expression, const std::vector<Field>& fields) {
  // Each identifier is collected, skipping those followed by '' after blanks. "UPPER(NAME)+CITY"
  // yields NAME and CITY, two fields, so nullptr. "UPPER(NAME)" yields NAME, and "NAME+NAME" still
  // yields NAME. Words that match no field are ignored.
  const Field* found = nullptr;
  for (size_t i = 0; i < expression.size();) {
    const unsigned char c = static_cast<unsigned char>(expression[i]);
    if (!std::isalpha(c) && c != '_') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < expression.size() &&
           (std::isalnum(static_cast<unsigned char>(expression[end])) || expression[end] == '_'))
      ++end;
    const std::string word = upper(expression.substr(i, end - i));
    i = end;
    while (i < expression.size() && expression[i] == ' ') ++i;
    if (i < expression.size() && expression[i] == '(') continue;  // a function
    for (const Field& field : fields) {
      if (upper(field.name) != word) continue;
      if (found != nullptr && found != &field) return nullptr;
      found = &field;
    }
  }
  return found;
}

}  // namespace

std::string key_for_value(const IndexFile& index, const DataTable& table, TableValues& values,
                          const std::string& value, std::string* key) {
  const uint32_t length = index.compared_length();
  const Field* field = single_key_field(index.stat().expression, table.fields());
  if (field == nullptr) {
    if (value.size() > length) {
      return "'" + value + "' is longer than the index's keys (" + std::to_string(length) +
             " bytes)";
    }
    *key = value;
    // Short values are padded with blanks to the compared length, so "AB" with length 5 becomes
    // "AB   ".
    key->resize(length, ' ');
    return {};
  }
  std::string record(table.record_length(), ' ');
  std::string wrong;
  // field points into table.fields(), so the pointer difference is its position there.
  if (!values.encode_text(static_cast<size_t>(field - table.fields().data()), value, &record,
                          &wrong)) {
    return wrong + " (the key's field)";
  }
  uint8_t built[kKeyBufferSize + 4] = {};
  AccessPack pack{};
  pack.func = BUILD_KEY_XB;
  pack.handle = index.handle();
  pack.record_buffer = record.data();
  pack.key_buffer = built;
  const int32_t status = CallGate(&pack);
  if (status != 0 && status != TX_RECORD_SKIPPED) {
    return "the engine cannot build a key from it (status " + std::to_string(status) + ")";
  }
  // Only the compared bytes are kept; the rest of the built buffer is dropped.
  key->assign(reinterpret_cast<const char*>(built), length);
  return {};
}

int32_t walk_keys(const IndexFile& index, const DataTable& table, const KeyRange& range,
                  const RecordVisitor& visit) {
  const bool descending = (index.stat().key_flags & kDescendingFlag) != 0;
  const uint32_t compared = index.compared_length();
  SysvarPack query{};
  query.func = QUERY_SYSVARS_XB;
  // The sort id in the key flags selects the compare routine the engine reports, so range.to is
  // judged exactly as the index orders its keys.
  query.item = index.stat().key_flags & TX_KEY_SORT_MASK;
  if (int32_t status = CallGate(&query)) return status;
  const auto compare = reinterpret_cast<TxCompareFn>(query.value);
  if (compare == nullptr) return TX_BAD_SORT_FUNCTION;

  std::string record(table.record_length(), '\0');
  uint8_t key[kKeyBufferSize + 4] = {};
  AccessPack pack{};
  pack.handle = index.handle();
  pack.record_buffer = record.data();
  pack.key_buffer = key;
  int32_t status;
  if (range.from) {
    // The enumerator bytes below (ascending) or above (descending) every
    // stored one, so that the search stops before the first record of the key.
    std::memset(key, descending ? 0xFF : 0x00, sizeof key);
    // range.from must hold the compared length of bytes, as key_for_value builds them; the bytes
    // after it keep the fill just set.
    std::memcpy(key, range.from->data(), compared);
    pack.func = GET_EQUAL_XB;
    status = CallGate(&pack);
    // The filled enumerator matches no stored key, so the equal search can end as not found. One
    // step in the walk's direction then moves onto the first key at or past from.
    if (status == TX_KEY_NOT_FOUND) {
      pack.func = descending ? GET_PREV_XB : GET_NEXT_XB;
      status = CallGate(&pack);
    }
  } else {
    pack.func = descending ? GET_LAST_XB : GET_FIRST_XB;
    status = CallGate(&pack);
  }
  for (;; status = CallGate(&pack)) {
    if (status == TX_END_OF_INDEX || status == TX_TOP_OF_INDEX || status == TX_INDEX_EMPTY) {
      return 0;
    }
    if (status != 0) return status;
    if (range.to) {
      const intptr_t order = compare(key, range.to->data(), compared, index.handle());
      // Ascending, the walk stops once a key compares greater than range.to; descending, once it
      // compares less. Keys equal to range.to are still visited.
      if (descending ? order < 0 : order > 0) return 0;
    }
    // The status of the next call is checked at the top of the loop, so the end of the index ends
    // the walk with 0.
    if (!visit(static_cast<uint32_t>(pack.record), record)) return 0;
    pack.func = descending ? GET_PREV_XB : GET_NEXT_XB;
  }
}

}  // namespace tarvex_cli
