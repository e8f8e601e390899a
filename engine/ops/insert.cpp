// INSERT_XB: one logical row added to a set of related files, all or nothing.
//
// Each pack names an index and, through it, a data file. The main pass walks
// the list: on the data side it adds the pack's record (record number 0),
// reuses the previous pack's record (0x80000000) or names an existing record
// (-n, 8609 unless 1 <= n <= the record count); on the index side it builds
// the record's key and stores it, giving a key of an index with the
// duplicates flag the next free enumerator.
//
// Roll-back order. A failure first puts its status in the pack being worked
// on. Then the keys of the completed packs are deleted, in list order, by the
// key each pack's buffer holds (exactly as stored). Only when every key is
// gone are the data files cut back: each file that received records gets its
// record count from before the call and a header write, which puts the end
// mark after the last kept record and cuts the file there. Keys go first so
// that no key can outlive its record. A delete that fails stops everything
// with 8564 in pack 1 and result +1 (the records stay, so the keys still
// left point at real records); a failed header write stops with 8565 and -1.
// The roll-back restores content, not layout: node splits stay.
#include "ops/insert.h"

#include "data/data_file.h"
#include "core/engine_state.h"
#include "ops/operations.h"
#include "index/btree.h"
#include "index/index_file.h"

namespace tarvex {
namespace {

constexpr int kMaxPacks = 256;
constexpr int32_t kUsePreviousRecord = INT32_MIN;  // 0x80000000

// A data file that received records during the call, with its count before.
struct AddedRecords {
  DataControlBlock* dcb;
  uint32_t count_before;
};

class InsertCall {
 public:
  explicit InsertCall(AccessPack* first) : first_(first) {}

  int32_t run();

 private:
  // Data side of one pack: the record to key. 0 or a status.
  int32_t data_side(AccessPack* pack, IndexControlBlock** icb, DataControlBlock** dcb);
  int32_t fail(AccessPack* pack, int k, bool data_side, int32_t status);
  int32_t roll_back();
  void remember_added(DataControlBlock* dcb, uint32_t number);

  // The tables are filled in order and read only below their counts, so they
  // are left uninitialised: zeroing 8 KB per call would cost more than a
  // one-pack insert's key search.
  AccessPack* first_;
  IndexControlBlock* keyed_[kMaxPacks];  // the index of each completed pack
  AccessPack* done_[kMaxPacks];          // the completed packs
  int completed_ = 0;
  AddedRecords added_[kMaxPacks];
  int added_count_ = 0;
  DataControlBlock* previous_data_ = nullptr;
  uint32_t previous_record_ = 0;
};

int32_t InsertCall::run() {
  if (sysvar(TX_SYSVAR_KEY_BUILD) == 0) return fail(first_, 1, false, TX_NO_KEY_BUILDER);

  AccessPack* pack = first_;
  for (int k = 1;; ++k) {
    pack->status = 0;
    if (completed_ == kMaxPacks) return fail(pack, k, false, TX_TOO_MANY_PACKS);

    IndexControlBlock* icb = nullptr;
    DataControlBlock* dcb = nullptr;
    if (int32_t status = data_side(pack, &icb, &dcb); status != 0) {
      return fail(pack, k, true, status);
    }

    int32_t status = build_index_key(icb, pack->record_buffer, pack->key_buffer);
    if (status == TX_RECORD_SKIPPED) status = 0;  // keyed all the same
    if (status == 0) {
      uint32_t record = static_cast<uint32_t>(pack->record < 0 ? -static_cast<int64_t>(pack->record)
                                                               : pack->record);
      status = store_key_enumerated(icb, static_cast<uint8_t*>(pack->key_buffer), record);
    }
    if (status != 0) return fail(pack, k, false, status);

    keyed_[completed_] = icb;
    done_[completed_] = pack;
    ++completed_;

    if (sysvar(TX_SYSVAR_HEADER_EACH_PACK) != 0) {
      if (int32_t s = flush_index_header(icb); s != 0) return fail(pack, k, false, s);
      if (int32_t s = write_data_header(dcb); s != 0) return fail(pack, k, true, s);
    }

    if (pack->next == nullptr) return 0;
    if (pack->next == TX_LIST_END_ROLLBACK) return fail(pack, k, true, TX_LIST_ROLLED_BACK);
    pack = pack->next;
  }
}

int32_t InsertCall::data_side(AccessPack* pack, IndexControlBlock** icb, DataControlBlock** dcb) {
  if (int32_t status = find_usable_index(pack->handle, icb); status != 0) return status;
  if (int32_t status = find_data_file(data_handle(*icb), dcb); status != 0) return status;

  if (pack->record == kUsePreviousRecord) {
    if (previous_data_ != *dcb) return TX_INSERT_BAD_PREVIOUS;
    pack->record = -static_cast<int32_t>(previous_record_);
    return 0;
  }
  if (pack->record < 0) {
    // A key for a record that does not exist would lead nowhere.
    if (static_cast<uint32_t>(-pack->record) > record_count(*dcb)) return TX_BAD_RECORD_NUMBER;
    previous_data_ = *dcb;
    previous_record_ = static_cast<uint32_t>(-pack->record);
    return 0;
  }
  if (pack->record > 0) return TX_INSERT_POSITIVE_RECORD;

  uint32_t number = 0;
  if (int32_t status = add_record(*dcb, pack->record_buffer, &number); status != 0) return status;
  pack->record = static_cast<int32_t>(number);
  remember_added(*dcb, number);
  previous_data_ = *dcb;
  previous_record_ = number;
  return 0;
}

void InsertCall::remember_added(DataControlBlock* dcb, uint32_t number) {
  for (int i = 0; i < added_count_; ++i) {
    if (added_[i].dcb == dcb) return;
  }
  added_[added_count_++] = {dcb, number - 1};
}

int32_t InsertCall::fail(AccessPack* pack, int k, bool data_side, int32_t status) {
  pack->status = status;
  if (int32_t result = roll_back(); result != 0) return result;
  return data_side ? -k : k;
}

// 0 when everything was undone, else the result to return (+1 or -1).
int32_t InsertCall::roll_back() {
  for (int i = 0; i < completed_; ++i) {
    if (delete_key(keyed_[i], static_cast<const uint8_t*>(done_[i]->key_buffer)) != 0) {
      first_->status = TX_INSERT_UNDO_KEY;
      return 1;
    }
  }
  for (int i = 0; i < added_count_; ++i) {
    set_record_count(added_[i].dcb, added_[i].count_before);
    if (write_data_header(added_[i].dcb) != 0) {
      first_->status = TX_INSERT_UNDO_COUNT;
      return -1;
    }
  }
  return 0;
}

}  // namespace

AccessPack* pack_at(AccessPack* first, int k) {
  AccessPack* pack = first;
  for (int i = 1; i < k && pack->next != nullptr && pack->next != TX_LIST_END_ROLLBACK; ++i) {
    pack = pack->next;
  }
  return pack;
}

int32_t insert_list(AccessPack* first) {
  InsertCall call(first);
  return call.run();
}

int32_t mark_and_hold(AccessPack* first) {
  AccessPack* pack = first;
  for (int k = 1; k <= kMaxPacks && pack != nullptr && pack != TX_LIST_END_ROLLBACK; ++k) {
    IndexControlBlock* icb = nullptr;
    if (find_usable_index(pack->handle, &icb) == 0) {
      icb->holds_mark = true;
      if (int32_t status = mark_index_unclean(icb)) {
        pack->status = status;
        return k;
      }
    }
    pack = pack->next;
  }
  return 0;
}

void release_marks(AccessPack* first) {
  AccessPack* pack = first;
  for (int k = 1; k <= kMaxPacks && pack != nullptr && pack != TX_LIST_END_ROLLBACK; ++k) {
    IndexControlBlock* icb = nullptr;
    if (find_index_file(pack->handle, &icb) == 0) release_held_mark(icb);
    pack = pack->next;
  }
}

int32_t op_insert_xb(void* pack) {
  auto* first = static_cast<AccessPack*>(pack);
  int32_t result = mark_and_hold(first);
  if (result == 0) result = insert_list(first);
  release_marks(first);
  return result;
}

}  // namespace tarvex
