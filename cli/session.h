// What dump, check, reindex and pack share: the engine started, a table
// open, with one of its indexes when asked, locked and with fresh headers.
#pragma once

#include <string>

#include "engine_files.h"

namespace tarvex_cli {

struct Session {
  // Starts the engine, opens `data_file` (and `index_file`, bound to it,
  // unless empty) in `mode`, takes a whole-file lock (shared for reading,
  // else exclusive) on the table or on the index and its table, and reads
  // the headers the lock made current. kExitOk, or kExitFailed with the
  // message given.
  // A lock another process holds is tried again for wait_seconds.
  int open(const std::string& data_file, const std::string& index_file, uint32_t mode, bool shared);

  double wait_seconds = 0;

  // Members end in reverse order: the lock is released, the files closed,
  // and then the engine stops.
  Engine engine;
  DataTable table;
  IndexFile index;
  FileLock lock;
};

// The messages for a table or an index that cannot be opened: what kind of
// file it is when not the one wanted, whether an index fits the table, what
// to do next. Return kExitFailed.
// kInfo points the user at tarvex info for the header's details; info
// itself, which has just shown them, passes kNone.
enum class OpenFailureHint { kInfo, kNone };
int table_open_failure(const std::string& file, int32_t status,
                       OpenFailureHint hint = OpenFailureHint::kInfo);
int index_open_failure(const std::string& file, const DataTable* table, int32_t status,
                       OpenFailureHint hint = OpenFailureHint::kInfo);

}  // namespace tarvex_cli
