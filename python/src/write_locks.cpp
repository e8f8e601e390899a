/*
 * Takes and gives back the exclusive locks of a write. The constructors lock either a chained list
 * of index packs or one table, and record in held_ and table_ which unlock release must make.
 * release clears held_ first, so the destructor does nothing after a successful release.
 */
#include "write_locks.h"

#include <algorithm>

#include "engine_calls.h"

namespace tarvex_py {

WriteLocks::WriteLocks(DataFile& table, const std::vector<IndexFile*>& indexes) {
  if (!indexes.empty()) {
    lock_indexes(indexes);
    return;
  }
  // The caller's own exclusive lock already covers the write, so no call is made; held_ stays
  // false and release does nothing.
  if (table.exclusive_holds().held()) return;
  LockPack pack{};
  pack.func = LOCK_DATA_XB;
  pack.handle = table.handle();
  if (int32_t status = CallGate(&pack)) fail(status, "locking " + table.path());
  // Set only after the lock succeeds, so a failed lock leaves nothing for the destructor to
  // release.
  table_ = &table;
  held_ = true;
}

WriteLocks::WriteLocks(const std::vector<IndexFile*>& indexes) { lock_indexes(indexes); }

void WriteLocks::lock_indexes(const std::vector<IndexFile*>& indexes) {
  // Each index's lock came with its table's.
  if (std::all_of(indexes.begin(), indexes.end(),
                  [](const IndexFile* index) { return index->exclusive_holds().held(); })) {
    // An empty list returns here too, since all_of is true for it.
    return;
  }
  packs_.resize(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    packs_[i] = LockPack{};
    packs_[i].handle = indexes[i]->handle();
    // The packs are chained in order and only the first carries the function.
    packs_[i].next = i + 1 < indexes.size() ? &packs_[i + 1] : nullptr;
  }
  packs_[0].func = LOCK_XB;
  const int32_t result = CallGate(packs_.data());
  if (result != 0) {
    // result is the 1-based number of the failing pack, negative when that index's table failed:
    // -2 names the second index's table; std::min keeps k inside the list.
    const size_t k = static_cast<size_t>(result < 0 ? -result : result);
    const IndexFile& failed = *indexes[std::min(k, indexes.size()) - 1];
    const std::string what = result < 0 ? failed.table()->path() : failed.path();
    fail(packs_[std::min(k, packs_.size()) - 1].status, "locking " + what);
  }
  held_ = true;
}

void WriteLocks::release() {
  if (!held_) return;
  // Cleared before the unlock call, so a failed unlock is not tried again by the destructor.
  held_ = false;
  if (table_ != nullptr) {
    LockPack pack{};
    pack.func = UNLOCK_DATA_XB;
    pack.handle = table_->handle();
    if (int32_t status = CallGate(&pack)) fail(status, "unlocking " + table_->path());
    return;
  }
  // The lock packs are reused with the unlock function, so the same handles are unlocked in the
  // same order.
  packs_[0].func = UNLOCK_XB;
  const int32_t result = CallGate(packs_.data());
  if (result != 0) {
    const size_t k = static_cast<size_t>(result < 0 ? -result : result);
    fail(packs_[std::min(k, packs_.size()) - 1].status, "unlocking after a write");
  }
}

WriteLocks::~WriteLocks() {
  // Only reached held when the write failed: its status is the one reported.
  try {
    release();
  } catch (const StatusError&) {
  }
}

}  // namespace tarvex_py
