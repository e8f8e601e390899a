// A table opened for changes with the indexes to keep in step, all locked
// exclusively (LOCK_XB over a list of the indexes, or LOCK_DATA_XB without
// one): what set, delete, undelete and import --append share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine_files.h"

namespace tarvex_cli {

class EditSession {
  Engine engine_;  // first made, last ended

 public:
  EditSession() = default;
  ~EditSession();
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  // Starts the engine, opens the table and its indexes for writing (each
  // must fit the table and need no rebuild), locks them all, waiting up to
  // `wait` seconds for a lock another process holds, and reads the headers
  // again. kExitOk, or kExitFailed with the message given.
  int open(const std::string& file, const std::vector<std::string>& index_files, double wait);
  // Writes the new image of record `number`: UPDATE_XB with every index,
  // UPDATE_RECORD_XB without one. kExitOk, or kExitFailed with the message.
  int write(uint32_t number, std::string* image);
  // Adds a record: INSERT_XB over every index (the record once, its key in
  // each), ADD_RECORD_XB without one. 0, or the status with *failed_file
  // the file it concerns.
  int32_t add(std::string* image, std::string* failed_file);
  // Releases the locks (which writes the headers), then closes the files.
  int finish();

  DataTable table;
  std::vector<std::unique_ptr<IndexFile>> indexes;

 private:
  int32_t lock();
  int32_t unlock();

  FileLock data_lock_;
  std::vector<LockPack> packs_;
  bool locked_ = false;
};

}  // namespace tarvex_cli
