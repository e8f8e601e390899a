// The exclusive locks a write holds for its duration: LOCK_XB over the
// indexes it keeps in step (each with its table), or LOCK_DATA_XB on a
// table written without indexes. Inside the caller's own exclusive `with
// table.lock():` over those files a write makes no lock call at all (the
// engine would only count a nested lock); otherwise the release writes the
// headers, and other processes see the write once it returns. Construct and
// destroy with the engine lock held.
#pragma once

#include <tarvex/tarvex.h>

#include <vector>

#include "data_file.h"
#include "index_file.h"

namespace tarvex_py {

class WriteLocks {
 public:
  // Locks `indexes`, or `table` alone when there are none. Fails with the
  // conflict's status (EAGAIN or EACCES) and holds nothing then.
  WriteLocks(DataFile& table, const std::vector<IndexFile*>& indexes);
  // Indexes of several tables (a transaction).
  explicit WriteLocks(const std::vector<IndexFile*>& indexes);
  ~WriteLocks();
  // Releases the locks, failing with the first release's status.
  void release();

 private:
  void lock_indexes(const std::vector<IndexFile*>& indexes);

  DataFile* table_ = nullptr;
  std::vector<LockPack> packs_;
  bool held_ = false;
};

}  // namespace tarvex_py
