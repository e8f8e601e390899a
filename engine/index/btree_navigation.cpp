// The key codes that find and walk keys: FIRST_KEY_XB, EQUAL_KEY_XB,
// NEXT_KEY_XB, PREV_KEY_XB, LAST_KEY_XB, CURRENT_KEY_XB, and the GET codes
// that do the same and then read the record the key names.
#include <cstring>

#include "core/engine_state.h"
#include "index/index_operations.h"
#include "index/btree.h"
#include "index/btree_record.h"
#include "index/cursor.h"

namespace tarvex {

namespace {

// A stored key equal to the high key is possible (a key of all 0xFF bytes
// under the byte order); LAST_KEY_XB then steps over at most this many.
constexpr int kHighKeySteps = 512;

enum class KeyMove { kFirst, kEqual, kNext, kPrev, kLast };

[[nodiscard]] int32_t last_position(IndexControlBlock* icb) {
  if (int32_t status = compare_routine_ready(icb)) return status;
  const uint8_t* high = nullptr;
  int32_t status = 0;
  high_key(icb, &high, &status);
  if (status != 0) return status;
  uint8_t sought[ix3::kMaxKeyLength];
  std::memcpy(sought, high, key_length(icb));
  status = search_key(icb, sought);
  if (status == TX_KEY_NOT_FOUND) return step_back(icb);
  if (status != 0) return status;
  for (int steps = 0;; ++steps) {
    if (steps == kHighKeySteps) return TX_LAST_KEY_OVERRUN;
    status = step_forward(icb);
    if (status == TX_END_OF_INDEX) break;
    if (status != 0) return status;
  }
  return step_back(icb);
}

// With the re-seek option on and a key in the caller's buffer, a step starts
// from that key, which must be stored exactly; a walk thus survives a header
// re-read, which clears the cursor.
[[nodiscard]] int32_t reseek(IndexControlBlock* icb, const uint8_t* key) {
  if ((sysvar(TX_SYSVAR_OPTIONS) & TX_OPTION_RESEEK) == 0 || key[0] == 0) return 0;
  return search_key(icb, key);
}

// Moves the cursor as `how` asks and makes the entry found the current key.
[[nodiscard]] int32_t move_cursor(IndexControlBlock* icb, KeyMove how, const uint8_t* key) {
  int32_t status = 0;
  switch (how) {
    case KeyMove::kFirst:
      clear_cursor(icb);
      invalidate_node_cache(icb);
      status = step_forward(icb);
      break;
    case KeyMove::kEqual:
      status = search_key(icb, key);
      break;
    case KeyMove::kNext:
      status = reseek(icb, key);
      if (status == 0) status = step_forward(icb);
      break;
    case KeyMove::kPrev:
      status = reseek(icb, key);
      if (status == 0) status = step_back(icb);
      break;
    case KeyMove::kLast:
      status = last_position(icb);
      break;
  }
  if (status != 0) return status;
  return remember_cursor_entry(icb);
}

// Runs a key code on its AccessPack: checks, the move, the outputs (the key
// buffer except for EQUAL), and for the GET codes the record.
[[nodiscard]] int32_t key_code(void* raw, KeyMove how, bool get_record) {
  AccessPack* pack = static_cast<AccessPack*>(raw);
  if (pack->key_buffer == nullptr) return TX_NO_KEY_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_usable_index(pack->handle, &icb)) return status;
  uint8_t* key = static_cast<uint8_t*>(pack->key_buffer);
  if (int32_t status = move_cursor(icb, how, key)) return status;
  pack->record = int32_t(icb->current_record);
  if (how != KeyMove::kEqual) copy_key(key, icb->current_key, key_length(icb));
  if (!get_record) return 0;
  return read_bound_record(icb, icb->current_record, pack->record_buffer);
}

}  // namespace

int32_t equal_key(IndexControlBlock* icb, const uint8_t* key, uint32_t* record) {
  if (int32_t status = move_cursor(icb, KeyMove::kEqual, key)) return status;
  if (record != nullptr) *record = icb->current_record;
  return 0;
}

namespace {

// After a successful step: the entry becomes the current key and goes to the
// optional outputs.
[[nodiscard]] int32_t deliver_step(IndexControlBlock* icb, int32_t step, uint8_t* key,
                                   uint32_t* record) {
  if (step != 0) return step;
  if (int32_t status = remember_cursor_entry(icb)) return status;
  if (key != nullptr) copy_key(key, icb->current_key, key_length(icb));
  if (record != nullptr) *record = icb->current_record;
  return 0;
}

}  // namespace

int32_t previous_key(IndexControlBlock* icb, uint8_t* key, uint32_t* record) {
  return deliver_step(icb, step_back(icb), key, record);
}

int32_t next_key(IndexControlBlock* icb, uint8_t* key, uint32_t* record) {
  return deliver_step(icb, step_forward(icb), key, record);
}

int32_t op_first_key_xb(void* pack) { return key_code(pack, KeyMove::kFirst, false); }
int32_t op_equal_key_xb(void* pack) { return key_code(pack, KeyMove::kEqual, false); }
int32_t op_next_key_xb(void* pack) { return key_code(pack, KeyMove::kNext, false); }
int32_t op_prev_key_xb(void* pack) { return key_code(pack, KeyMove::kPrev, false); }
int32_t op_last_key_xb(void* pack) { return key_code(pack, KeyMove::kLast, false); }
int32_t op_get_first_xb(void* pack) { return key_code(pack, KeyMove::kFirst, true); }
int32_t op_get_equal_xb(void* pack) { return key_code(pack, KeyMove::kEqual, true); }
int32_t op_get_next_xb(void* pack) { return key_code(pack, KeyMove::kNext, true); }
int32_t op_get_prev_xb(void* pack) { return key_code(pack, KeyMove::kPrev, true); }
int32_t op_get_last_xb(void* pack) { return key_code(pack, KeyMove::kLast, true); }

int32_t op_current_key_xb(void* raw) {
  AccessPack* pack = static_cast<AccessPack*>(raw);
  if (pack->key_buffer == nullptr) return TX_NO_KEY_BUFFER;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(pack->handle, &icb)) return status;
  std::memcpy(pack->key_buffer, icb->current_key, key_length(icb));
  pack->record = int32_t(icb->current_record);
  return 0;
}

}  // namespace tarvex
