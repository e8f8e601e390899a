// UPDATE_XB: rewrites existing records and keeps all their indexes in step,
// all or nothing.
//
// The call runs in passes. The pre-scan resolves every pack's index and data
// file and lists the distinct records named (the saved-record table). The old
// images of those records are read into the work area. The key pass compares
// each pack's new image with the old one; where the pack's key changed, the
// old stored key is found (find record key), deleted where that search left
// the cursor, with merges held back (the no-merge flag, so that the nodes the
// roll-back needs stay put), logged, and the new key, built once for the
// comparison, is stored with the next free enumerator as INSERT_XB stores it,
// and logged. Only then are the changed records written, each once, from the
// first pack that named it. Every key of a record is built from that same
// image, the one written, so a later pack that names the record with another
// image cannot give an index a key that the record does not have.
//
// Roll-back, in this order: the records written so far get their old images
// back; the new keys are deleted; the old keys are stored again. Records
// first, so that a roll-back that stops part-way leaves keys that can be
// rebuilt from records rather than records that no index describes. A
// failure inside the roll-back stops it and is the only status reported:
// 8573 (-1), 8574 (+1) or 8575 (+1) in the first pack.
//
// The work area is one block: the saved records (each at a multiple of 4),
// then the deleted-key log, the stored-key log and the write list, with room
// for one entry per pack each (a key change of one record needs a few hundred
// bytes, not the room of 256 packs to clear). Its address sits in the
// engine's UPDATE_XB work-buffer slot while the call runs, so that EXIT_XB
// frees it if the call is cut short.
#include <cstring>

#include "core/engine_state.h"
#include "data/data_file.h"
#include "index/btree.h"
#include "index/index_file.h"
#include "ops/insert.h"
#include "ops/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr int kMaxPacks = 256;
constexpr uint32_t kKeyBufferSize = 64;

struct SavedRecord {
  DataControlBlock* dcb;
  uint32_t record;
  uint32_t offset;    // of the old image in the saved-record area
  const void* image;  // the new image: that of the first pack naming the record
};

struct DeletedKey {
  IndexControlBlock* icb;
  uint32_t record;
  uint8_t key[kKeyBufferSize];
};

struct StoredKey {
  IndexControlBlock* icb;
  uint8_t key[kKeyBufferSize];
};

struct WriteEntry {
  DataControlBlock* dcb;
  uint32_t record;
  const void* image;
};

// The logs follow each other in the work area, each entry 8-aligned.
static_assert(sizeof(DeletedKey) % 8 == 0 && sizeof(StoredKey) % 8 == 0 &&
              sizeof(WriteEntry) % 8 == 0);

// A failure: the pack position k (1-based) and its side.
struct Failure {
  int32_t status;
  int k;
  bool data_side;
};

class UpdateCall {
 public:
  explicit UpdateCall(AccessPack* first) : first_(first) {}
  ~UpdateCall() { free_work_area(); }

  int32_t run();

 private:
  bool pre_scan(Failure* failure);
  bool allocate_work_area(Failure* failure);
  bool read_old_images(Failure* failure);
  bool key_pass(Failure* failure);
  bool move_key(AccessPack* pack, int k, const SavedRecord& saved, Failure* failure);
  bool write_records(Failure* failure);
  int32_t report(const Failure& failure);
  int32_t roll_back();
  void free_work_area();

  SavedRecord* find_saved(const DataControlBlock* dcb, uint32_t record);
  uint8_t* old_image(const SavedRecord& saved) const { return saved_area_ + saved.offset; }
  bool in_write_list(const DataControlBlock* dcb, uint32_t record) const;

  // The tables are filled in order and read only below their counts, so they
  // are left uninitialised (12 KB of zeroing per call otherwise).
  AccessPack* first_;
  int pack_count_ = 0;
  IndexControlBlock* icbs_[kMaxPacks];
  DataControlBlock* dcbs_[kMaxPacks];
  SavedRecord saved_[kMaxPacks];
  int saved_count_ = 0;
  uint32_t saved_size_ = 0;

  void* work_ = nullptr;
  uint8_t* saved_area_ = nullptr;
  DeletedKey* deleted_ = nullptr;
  StoredKey* stored_ = nullptr;
  WriteEntry* writes_ = nullptr;
  int deleted_count_ = 0;
  int stored_count_ = 0;
  int write_count_ = 0;
  int written_count_ = 0;
  bool ends_with_rollback_ = false;
};

int32_t UpdateCall::run() {
  Failure failure{};
  if (sysvar(TX_SYSVAR_KEY_BUILD) == 0) return report({TX_NO_KEY_BUILDER, 1, false});
  if (!pre_scan(&failure) || !allocate_work_area(&failure) || !read_old_images(&failure) ||
      !key_pass(&failure) || !write_records(&failure)) {
    return report(failure);
  }
  if (ends_with_rollback_) return report({TX_LIST_ROLLED_BACK, pack_count_, true});
  return 0;
}

bool UpdateCall::pre_scan(Failure* failure) {
  AccessPack* pack = first_;
  for (int k = 1;; ++k) {
    if (k > kMaxPacks) {
      *failure = {TX_TOO_MANY_PACKS, k, false};
      return false;
    }
    pack_count_ = k;
    if (int32_t s = find_usable_index(pack->handle, &icbs_[k - 1]); s != 0) {
      *failure = {s, k, false};
      return false;
    }
    if (int32_t s = find_data_file(data_handle(icbs_[k - 1]), &dcbs_[k - 1]); s != 0) {
      *failure = {s, k, true};
      return false;
    }
    if (pack->record != 0) {
      uint32_t record = pack->record < 0
                            ? static_cast<uint32_t>(-static_cast<int64_t>(pack->record))
                            : static_cast<uint32_t>(pack->record);
      if (find_saved(dcbs_[k - 1], record) == nullptr) {
        saved_[saved_count_++] = {dcbs_[k - 1], record, saved_size_, pack->record_buffer};
        saved_size_ += (record_length(dcbs_[k - 1]) + 3u) & ~3u;
      }
    }
    if (pack->next == nullptr) break;
    if (pack->next == TX_LIST_END_ROLLBACK) {
      ends_with_rollback_ = true;
      break;
    }
    pack = pack->next;
  }
  if (saved_count_ == 0) {
    *failure = {TX_UPDATE_NO_RECORD, pack_count_, true};
    return false;
  }
  // Every index of the list carries the "not closed cleanly" mark before the
  // first record is written, and holds it until the list is done (see
  // mark_and_hold in insert.h).
  for (int k = 0; k < pack_count_; ++k) {
    icbs_[k]->holds_mark = true;
    if (int32_t s = mark_index_unclean(icbs_[k]); s != 0) {
      *failure = {s, k + 1, false};
      return false;
    }
  }
  return true;
}

bool UpdateCall::allocate_work_area(Failure* failure) {
  const uint32_t logs_offset = (saved_size_ + 7u) & ~7u;
  const uint32_t packs = static_cast<uint32_t>(pack_count_);
  const uint32_t stored_offset = logs_offset + packs * uint32_t{sizeof(DeletedKey)};
  const uint32_t writes_offset = stored_offset + packs * uint32_t{sizeof(StoredKey)};
  const uint32_t size = writes_offset + packs * uint32_t{sizeof(WriteEntry)};
  if (int32_t s = os::allocate(size, &work_); s != 0) {
    *failure = {s, 1, true};
    return false;
  }
  record_work_buffer(WorkSlot::kUpdate, work_);
  saved_area_ = static_cast<uint8_t*>(work_);
  deleted_ = reinterpret_cast<DeletedKey*>(saved_area_ + logs_offset);
  stored_ = reinterpret_cast<StoredKey*>(saved_area_ + stored_offset);
  writes_ = reinterpret_cast<WriteEntry*>(saved_area_ + writes_offset);
  return true;
}

bool UpdateCall::read_old_images(Failure* failure) {
  for (int i = 0; i < saved_count_; ++i) {
    if (int32_t s = read_record(saved_[i].dcb, saved_[i].record, old_image(saved_[i])); s != 0) {
      *failure = {s, i + 1, true};
      return false;
    }
  }
  return true;
}

bool UpdateCall::key_pass(Failure* failure) {
  AccessPack* pack = first_;
  for (int k = 1; k <= pack_count_; ++k, pack = pack->next) {
    IndexControlBlock* icb = icbs_[k - 1];
    DataControlBlock* dcb = dcbs_[k - 1];
    if (pack->record != 0) {
      // The field as it stands: a negative number is not among the saved ones.
      SavedRecord* saved =
          pack->record > 0 ? find_saved(dcb, static_cast<uint32_t>(pack->record)) : nullptr;
      if (saved == nullptr) {
        *failure = {TX_UPDATE_NOT_SAVED, k, false};
        return false;
      }
      if (std::memcmp(saved->image, old_image(*saved), record_length(dcb)) != 0) {
        if (!move_key(pack, k, *saved, failure)) return false;
        if (!in_write_list(dcb, saved->record)) {
          writes_[write_count_++] = {dcb, saved->record, saved->image};
        }
      }
    }
    if (sysvar(TX_SYSVAR_HEADER_EACH_PACK) != 0) {
      if (int32_t s = flush_index_header(icb); s != 0) {
        *failure = {s, k, false};
        return false;
      }
    }
  }
  return true;
}

// Builds the pack's new and old keys; when they differ, moves the stored key.
bool UpdateCall::move_key(AccessPack* pack, int k, const SavedRecord& saved, Failure* failure) {
  IndexControlBlock* icb = icbs_[k - 1];
  const uint32_t record = saved.record;
  uint8_t* old = old_image(saved);
  uint8_t old_key[kKeyBufferSize] = {};

  int32_t s = build_index_key(icb, saved.image, pack->key_buffer);
  if (s == 0 || s == TX_RECORD_SKIPPED) s = build_index_key(icb, old, old_key);
  if (s != 0 && s != TX_RECORD_SKIPPED) {
    *failure = {s, k, false};
    return false;
  }
  uint32_t compared = key_length(icb) - (has_duplicates(icb) ? 2u : 0u);
  if (std::memcmp(pack->key_buffer, old_key, compared) == 0) return true;

  s = find_built_record_key(icb, record, old_key);
  if (s == 0) {
    uint16_t flags_before = icb->head.state_flags;
    icb->head.state_flags |= kStateNoMerge;
    s = delete_cursor_key(icb);  // the entry find_built_record_key is on
    icb->head.state_flags = static_cast<uint16_t>((icb->head.state_flags & ~kStateNoMerge) |
                                                  (flags_before & kStateNoMerge));
  }
  if (s != 0) {
    *failure = {s, k, false};
    return false;
  }
  DeletedKey& deleted = deleted_[deleted_count_++];
  deleted.icb = icb;
  deleted.record = record;
  std::memcpy(deleted.key, old_key, sizeof old_key);

  // The new key as built above; a key of an index with the duplicates flag
  // takes the next free enumerator, as INSERT_XB gives it.
  s = store_key_enumerated(icb, static_cast<uint8_t*>(pack->key_buffer), record);
  if (s != 0) {
    *failure = {s, k, false};
    return false;
  }
  StoredKey& stored = stored_[stored_count_++];
  stored.icb = icb;
  std::memcpy(stored.key, pack->key_buffer, key_length(icb));
  return true;
}

bool UpdateCall::write_records(Failure* failure) {
  for (int i = 0; i < write_count_; ++i) {
    const WriteEntry& entry = writes_[i];
    if (int32_t s = write_record(entry.dcb, entry.record, entry.image); s != 0) {
      *failure = {s, i + 1, true};
      return false;
    }
    ++written_count_;
    if (sysvar(TX_SYSVAR_HEADER_EACH_PACK) != 0) {
      if (int32_t s = write_data_header(entry.dcb); s != 0) {
        *failure = {s, i + 1, true};
        return false;
      }
    }
  }
  return true;
}

int32_t UpdateCall::report(const Failure& failure) {
  if (int32_t result = roll_back(); result != 0) return result;
  pack_at(first_, failure.k)->status = failure.status;
  return failure.data_side ? -failure.k : failure.k;
}

// 0 when everything was undone, else the result to return.
int32_t UpdateCall::roll_back() {
  for (int i = 0; i < written_count_; ++i) {
    const WriteEntry& entry = writes_[i];
    SavedRecord* saved = find_saved(entry.dcb, entry.record);
    if (write_record(entry.dcb, entry.record, old_image(*saved)) != 0) {
      first_->status = TX_UPDATE_UNDO_RECORD;
      return -1;
    }
  }
  for (int i = 0; i < stored_count_; ++i) {
    if (delete_key(stored_[i].icb, stored_[i].key) != 0) {
      first_->status = TX_UPDATE_UNDO_NEW_KEY;
      return 1;
    }
  }
  for (int i = 0; i < deleted_count_; ++i) {
    const DeletedKey& deleted = deleted_[i];
    if (store_key(deleted.icb, deleted.key, deleted.record) != 0) {
      first_->status = TX_UPDATE_UNDO_OLD_KEY;
      return 1;
    }
  }
  return 0;
}

void UpdateCall::free_work_area() {
  if (work_ == nullptr) return;
  // A failed release leaves the slot recorded; EXIT_XB tries again.
  if (os::release(work_) == 0) clear_work_buffer(WorkSlot::kUpdate);
  work_ = nullptr;
}

SavedRecord* UpdateCall::find_saved(const DataControlBlock* dcb, uint32_t record) {
  for (int i = 0; i < saved_count_; ++i) {
    if (saved_[i].dcb == dcb && saved_[i].record == record) return &saved_[i];
  }
  return nullptr;
}

bool UpdateCall::in_write_list(const DataControlBlock* dcb, uint32_t record) const {
  for (int i = 0; i < write_count_; ++i) {
    if (writes_[i].dcb == dcb && writes_[i].record == record) return true;
  }
  return false;
}

}  // namespace

int32_t op_update_xb(void* pack) {
  auto* first = static_cast<AccessPack*>(pack);
  UpdateCall call(first);
  const int32_t result = call.run();
  release_marks(first);
  return result;
}

}  // namespace tarvex
