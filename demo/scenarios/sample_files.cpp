/*
 * Drives the files an entry lists through the engine in a fixed order: old files are deleted, data
 * files are created and opened, then indexes are created and opened over them. Handles are kept by
 * list position, so an index's data_file entry finds its data handle, and Insert and Close work
 * from the same handle tables.
 */
#include "scenarios/sample_files.h"

#include <cstdlib>

namespace tq9wdemo {

// Handles start at 0, the value CloseDataIfOpen and CloseIndexIfOpen take as never opened, so
// Close after a partial CreateAndOpen closes only what was opened.
SampleFiles::SampleFiles(Console& console, ScenarioCalls& calls,
                         std::span<const SampleDataFile> data_files,
                         std::span<const SampleIndexFile> index_files)
    : console_(console),
      calls_(calls),
      data_files_(data_files),
      index_files_(index_files),
      data_handles_(data_files.size(), 0),
      index_handles_(index_files.size(), 0) {}

bool SampleFiles::CreateAndOpen() {
  // Files that are not there are fine.
  for (const SampleDataFile& file : data_files_) {
    (void)calls_.DeleteFile(file.file_name);
    if (file.memo_file_name != nullptr) (void)calls_.DeleteFile(file.memo_file_name);
  }
  for (const SampleIndexFile& file : index_files_)
    (void)calls_.DeleteFile(file.definition.file_name);

  for (const SampleDataFile& file : data_files_) {
    FieldList list = MakeFieldList(file.kind);
    // Only the table kind with notes is created with the memo version.
    const uint32_t version =
        file.kind == TableKind::kEmployeesWithNotes ? kMemoDataVersion : kPlainDataVersion;
    if (const int32_t status =
            calls_.CreateData(file.file_name, list.fields.data(), list.count, version)) {
      console_.Printf(file.create_failure, status);
      return false;
    }
  }
  for (size_t n = 0; n < data_files_.size(); ++n) {
    if (const int32_t status = calls_.OpenData(data_files_[n].file_name, data_handles_[n])) {
      console_.Printf(data_files_[n].open_failure, status);
      return false;
    }
  }
  // Every data file is open before any index is created, since each index needs its data file's
  // handle.
  for (const SampleIndexFile& file : index_files_) {
    if (const int32_t status = calls_.CreateIndex(file.definition, data_handles_[file.data_file])) {
      console_.Printf(file.create_failure, status);
      return false;
    }
  }
  for (size_t n = 0; n < index_files_.size(); ++n) {
    const SampleIndexFile& file = index_files_[n];
    if (const int32_t status = calls_.OpenIndex(file.definition.file_name,
                                                data_handles_[file.data_file], index_handles_[n])) {
      console_.Printf(file.open_failure, status);
      return false;
    }
  }
  return true;
}

bool SampleFiles::Insert(AccessPack& first, int ordinal) {
  first.func = INSERT_XB;
  const int32_t result = calls_.Call(&first);
  if (result == 0) return true;
  // The result names the failing pack, 1-based; its status is in that pack.
  const int position = std::abs(result);
  const AccessPack* failing = &first;
  // The walk stops early at the end of the list. Example: result 3 steps twice to the third pack
  // and prints "index pack# 3"; result -1 stays on the first pack.
  for (int k = 1; k < position && failing->next != nullptr; ++k) failing = failing->next;
  console_.Printf(result < 0 ? "INSERT_XB #%d failed, data pack# %d, err: %d\n"
                             : "INSERT_XB #%d failed, index pack# %d, err: %d\n",
                  ordinal, position, failing->status);
  return false;
}

void SampleFiles::Close(int shown_number) {
  auto number = [shown_number](size_t n) {
    return shown_number < 0 ? static_cast<int>(n) : shown_number;
  };
  // n-- > 0 counts down without wrapping the unsigned index; indexes are closed before the data
  // files they were created over.
  for (size_t n = index_handles_.size(); n-- > 0;) {
    if (const int32_t status = calls_.CloseIndexIfOpen(index_handles_[n])) {
      console_.Printf("Failed index #%d file close.  Err: %d\n", number(n), status);
    }
  }
  for (size_t n = data_handles_.size(); n-- > 0;) {
    if (const int32_t status = calls_.CloseDataIfOpen(data_handles_[n])) {
      console_.Printf("Failed data #%d file close.  Err: %d\n", number(n), status);
    }
  }
}

}  // namespace tq9wdemo
