/*
 * Keeps a table and the indexes named for it open for writing under one exclusive lock for the
 * length of an edit. open() starts the engine, opens the table, opens and checks each index, takes
 * the lock and refuses any index that needs a rebuild. write() and add() then change one record at
 * a time, chaining one pack per index so that a single CallGate updates the record and every
 * index. finish() releases the lock before closing the files. Without indexes the lock is
 * data_lock_ on the table alone and records go through the record-only codes; with indexes, packs_
 * holds the lock chain that unlock() sends again.
 */
#include "edit_session.h"

#include <cstdlib>

#include "key_fit.h"
#include "lock_wait.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {

// unlock() does nothing once locked_ is false, so after finish() the destructor sends nothing a
// second time; its status is dropped because a destructor cannot report it.
EditSession::~EditSession() { (void)unlock(); }

int EditSession::open(const std::string& file, const std::vector<std::string>& index_files,
                      double wait) {
  // The engine is started before any file is opened; engine_ is the first member, so it is
  // destroyed after the files close.
  if (int32_t status = engine_.start()) return fail(file, "cannot start the engine", status);
  if (int32_t status = table.open(file, kWriteMode)) return table_open_failure(file, status);
  for (const std::string& index_file : index_files) {
    // The index is stored before it is opened, so an index whose open fails is still closed by its
    // destructor when the session ends.
    indexes.push_back(std::make_unique<IndexFile>());
    if (int32_t status = indexes.back()->open(index_file, kWriteMode, table.handle())) {
      return index_open_failure(index_file, &table, status);
    }
    // key_misfit gives an empty string when the index's key fits the table, or else the reason it
    // does not.
    const std::string misfit = key_misfit(*indexes.back(), table);
    if (!misfit.empty()) {
      return fail(index_file, misfit + "; nothing was changed (name only indexes of " + file + ")");
    }
  }
  // The lock is taken only after every index has opened and fitted, so a bad index name fails
  // without ever locking; lock() is called again through the lambda for as long as `wait` allows.
  if (int32_t status = lock_with_wait(wait, [&] { return lock(); })) {
    return lock_failure(file, indexes.empty() ? "the table" : "the table and its indexes", status,
                        wait);
  }
  // table.open read the header before the lock was held; reading it again under the lock gives
  // counts that no other writer can change until finish().
  if (int32_t status = table.refresh()) return fail(file, "cannot read the header", status);
  for (auto& index : indexes) {
    // An index that needs a rebuild stops the edit here, before any record is touched, so that
    // table and indexes stay in step.
    if (index->not_closed_cleanly() || index->opened_stale()) {
      return fail(index->file(),
                  "the index must be rebuilt before records change (tarvex reindex " +
                      index->file() + " --data " + file + "); nothing was changed");
    }
  }
  return kExitOk;
}

int EditSession::write(uint32_t number, std::string* image) {
  // With no index, one UPDATE_RECORD_XB writes the image straight into the table.
  if (indexes.empty()) {
    AccessPack pack{};
    pack.func = UPDATE_RECORD_XB;
    pack.handle = table.handle();
    pack.record = static_cast<int32_t>(number);
    pack.record_buffer = image->data();
    if (int32_t status = CallGate(&pack)) {
      return fail(table.file(), "record " + std::to_string(number) + " could not be written",
                  status);
    }
    return kExitOk;
  }
  std::vector<AccessPack> packs(indexes.size());
  // Each pack gets its own key buffer; the vectors outlive the CallGate because the packs point
  // into them.
  std::vector<std::vector<uint8_t>> keys(indexes.size(), std::vector<uint8_t>(kKeyBufferSize + 4));
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i].func = UPDATE_XB;
    packs[i].handle = indexes[i]->handle();
    packs[i].record = static_cast<int32_t>(number);
    packs[i].record_buffer = image->data();
    packs[i].key_buffer = keys[i].data();
    packs[i].next = i + 1 < packs.size() ? &packs[i + 1] : nullptr;
  }
  // Zero means every pack succeeded; otherwise abs(result) is the 1-based position of the failing
  // pack, e.g. 3 gives k = 2 and the status of packs[2]. A positive result blames that index, a
  // negative one the table.
  const int32_t result = CallGate(&packs[0]);
  if (result == 0) return kExitOk;
  const size_t k = static_cast<size_t>(std::abs(result)) - 1;
  // k is clamped to 0 so the status read stays inside packs.
  const int32_t status = packs[k < packs.size() ? k : 0].status;
  // TX_KEY_EXISTS from an index means the new image would repeat a key that the index keeps
  // unique.
  if (result > 0 && status == TX_KEY_EXISTS) {
    return fail(indexes[k]->file(),
                "record " + std::to_string(number) +
                    " would get a key another record has, and the index allows no equal keys; "
                    "nothing was changed",
                status);
  }
  return fail(result > 0 ? indexes[k]->file() : table.file(),
              "record " + std::to_string(number) + " could not be changed; nothing was changed",
              status);
}

int32_t EditSession::add(std::string* image, std::string* failed_file) {
  *failed_file = table.file();
  if (indexes.empty()) {
    AccessPack pack{};
    pack.func = ADD_RECORD_XB;
    pack.handle = table.handle();
    pack.record_buffer = image->data();
    return CallGate(&pack);
  }
  std::vector<AccessPack> packs(indexes.size());
  std::vector<std::vector<uint8_t>> keys(indexes.size(), std::vector<uint8_t>(kKeyBufferSize + 4));
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i].func = INSERT_XB;
    packs[i].handle = indexes[i]->handle();
    // Only the first pack has record 0; the others carry the INT32_MIN marker.
    packs[i].record = i == 0 ? 0 : INT32_MIN;  // add once, then the same record
    packs[i].record_buffer = image->data();
    packs[i].key_buffer = keys[i].data();
    packs[i].next = i + 1 < packs.size() ? &packs[i + 1] : nullptr;
  }
  const int32_t result = CallGate(&packs[0]);
  if (result == 0) return 0;
  const size_t k = static_cast<size_t>(std::abs(result)) - 1;
  // A positive result inside the list names that index; otherwise the table name stays.
  if (result > 0 && k < indexes.size()) *failed_file = indexes[k]->file();
  return packs[k < packs.size() ? k : 0].status;
}

int EditSession::finish() {
  // Unlocking comes first because releasing the exclusive lock writes the headers, which must
  // happen while the files are open. The first failure returns, and destructors close whatever is
  // left.
  if (int32_t status = unlock()) return fail(table.file(), "releasing the locks failed", status);
  for (auto& index : indexes) {
    if (int32_t status = index->close()) {
      return fail(index->file(), "closing the index failed", status);
    }
  }
  if (int32_t status = table.close()) return fail(table.file(), "closing the table failed", status);
  return kExitOk;
}

int32_t EditSession::unlock() {
  if (!locked_) return 0;
  // locked_ is cleared before the call, so a failed unlock is not tried again by the destructor.
  locked_ = false;
  // An empty packs_ means lock() went through data_lock_ because there were no indexes.
  if (packs_.empty()) return data_lock_.unlock();
  // Only the head pack is changed to UNLOCK_XB, and the same chain that locked is sent again.
  packs_[0].func = UNLOCK_XB;
  const int32_t result = CallGate(&packs_[0]);
  return result == 0 ? 0 : packs_[static_cast<size_t>(std::abs(result)) - 1].status;
}

int32_t EditSession::lock() {
  if (indexes.empty()) {
    const int32_t status = data_lock_.lock_data(table.handle(), false);
    // locked_ is set only on success, so a failed attempt leaves nothing for unlock() to release.
    locked_ = status == 0;
    return status;
  }
  // packs_ is a member rather than a local because unlock() reuses this chain; assign discards any
  // earlier chain.
  packs_.assign(indexes.size(), LockPack{});
  for (size_t i = 0; i < packs_.size(); ++i) {
    packs_[i].func = LOCK_XB;
    packs_[i].handle = indexes[i]->handle();
    packs_[i].next = i + 1 < packs_.size() ? &packs_[i + 1] : nullptr;
  }
  const int32_t result = CallGate(&packs_[0]);
  if (result == 0) {
    locked_ = true;
    return 0;
  }
  // As in write(), abs(result) - 1 is the index of the failing pack, whose status is returned.
  return packs_[static_cast<size_t>(std::abs(result)) - 1].status;
}

}  // namespace tarvex_cli
