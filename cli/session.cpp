/*
 * Opens the engine, a data table and, when asked, one of its indexes under a whole-file lock, and
 * turns each failing status into a message for the user. Session::open runs its steps in a fixed
 * order and stops at the first failure. The two open-failure functions are also used on their own,
 * and rank their explanations: a file of the wrong kind first, then a platform error, then a
 * damaged header.
 */
#include "session.h"

#include "file_kind.h"
#include "key_fit.h"
#include "lock_wait.h"
#include "report.h"

namespace tarvex_cli {
namespace {

// Statuses below 8192 come from the platform (a missing file, no
// permission), not from the engine's judgement of the header; a short read
// is the header promising more than the file holds.
bool platform_failure(int32_t status) { return status < 8192 && status != TX_SHORT_READ; }

}  // namespace

int table_open_failure(const std::string& file, int32_t status, OpenFailureHint hint) {
  // A file recognised as another kind gets that explanation, whatever the status says.
  const std::string wrong = explain_wrong_kind(file, FileKind::kData);
  if (!wrong.empty()) return fail(file, wrong);
  if (platform_failure(status)) return fail(file, "cannot open the data file", status);
  return fail(file,
              "cannot open the data file: its header is damaged or it is not a DBF table" +
                  (hint == OpenFailureHint::kInfo ? " (tarvex info " + file + " says more)"
                                                  : std::string()),
              status);
}

int index_open_failure(const std::string& file, const DataTable* table, int32_t status,
                       OpenFailureHint hint) {
  const std::string wrong = explain_wrong_kind(file, FileKind::kIndex);
  if (!wrong.empty()) return fail(file, wrong);
  // Only a not-an-index status with a known table is tested for fit. The index is opened again
  // alone, with -1 where a table handle goes. If that succeeds, the index is sound and the failure
  // lies in its keys against this table's records. If the lone open fails too, the message falls
  // through to the general cases.
  if (status == TX_NOT_INDEX_FILE && table != nullptr) {
    // Sound on its own but not over this table's records?
    IndexFile alone;
    if (alone.open(file, kReadMode, -1) == 0) {
      const std::string misfit = key_misfit(alone, *table);
      return fail(file, (misfit.empty() ? "the index does not fit " + table->file() +
                                              ": a key part lies past the end of its records"
                                        : misfit) +
                            "; name the table it was made for with --data");
    }
  }
  if (platform_failure(status)) return fail(file, "cannot open the index file", status);
  return fail(file,
              "cannot open the index file: it is damaged or not an IX3 index" +
                  (hint == OpenFailureHint::kInfo ? " (tarvex info " + file + " says more)"
                                                  : std::string()),
              status);
}

int Session::open(const std::string& data_file, const std::string& index_file, uint32_t mode,
                  bool shared) {
  // No file is open yet, so an engine start failure is reported against the index when one is
  // named, else the table.
  const std::string& first = index_file.empty() ? data_file : index_file;
  if (int32_t status = engine.start()) return fail(first, "cannot start the engine", status);
  if (int32_t status = table.open(data_file, mode)) return table_open_failure(data_file, status);
  const std::string purpose = shared ? " for reading" : "";
  if (index_file.empty()) {
    if (int32_t status =
            lock_with_wait(wait_seconds, [&] { return lock.lock_data(table.handle(), shared); })) {
      return lock_failure(data_file, "the table" + purpose, status, wait_seconds);
    }
  } else {
    // The index is opened after the table because it is bound to the table's handle.
    if (int32_t status = index.open(index_file, mode, table.handle())) {
      return index_open_failure(index_file, &table, status);
    }
    // With an index, the lock is taken through the index handle, and the message calls it the
    // index and its table.
    if (int32_t status =
            lock_with_wait(wait_seconds, [&] { return lock.lock_index(index.handle(), shared); })) {
      return lock_failure(index_file, "the index and its table" + purpose, status, wait_seconds);
    }
    // Headers are re-read only once the lock is held, so they reflect what other processes wrote
    // before it.
    if (int32_t status = index.refresh()) return fail(index_file, "cannot read the header", status);
  }
  if (int32_t status = table.refresh()) return fail(data_file, "cannot read the header", status);
  return kExitOk;
}

}  // namespace tarvex_cli
