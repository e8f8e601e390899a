// The files of entries 5 and 6, which load the sample company: each entry
// names its data files (with their failure messages) and its indexes, and
// this creates them from nothing, opens them, inserts rows with their
// messages, and closes them again.
#ifndef TQ9WDEMO_SCENARIOS_SAMPLE_FILES_H
#define TQ9WDEMO_SCENARIOS_SAMPLE_FILES_H

#include <tarvex/tarvex.h>

#include <cstdint>
#include <span>
#include <vector>

#include "console/console.h"
#include "scenarios/employee_tables.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

struct SampleDataFile {
  const char* file_name;
  const char* memo_file_name;  // deleted with the data file; null for none
  TableKind kind;              // EMP-M is created with memos
  const char* create_failure;  // formats with the status
  const char* open_failure;
};

struct SampleIndexFile {
  IndexDefinition definition;
  size_t data_file;  // position in the data file list
  const char* create_failure;
  const char* open_failure;
};

class SampleFiles {
 public:
  SampleFiles(Console& console, ScenarioCalls& calls, std::span<const SampleDataFile> data_files,
              std::span<const SampleIndexFile> index_files);

  // Deletes every file (data files with their memo files, then the
  // indexes), creates and opens the data files, then the indexes. The first
  // failure prints its message and returns false.
  bool CreateAndOpen();
  int32_t data_handle(size_t n) const { return data_handles_[n]; }
  int32_t index_handle(size_t n) const { return index_handles_[n]; }

  // INSERT_XB of the pack list; a failure prints its message with the row's
  // 0-based ordinal, the failing pack's position and status.
  bool Insert(AccessPack& first, int ordinal);

  // Closes the indexes and then the data files that were opened, each list
  // last to first. A failure message shows `shown_number`, or the file's
  // position in its list when that is negative.
  void Close(int shown_number = -1);

 private:
  Console& console_;
  ScenarioCalls& calls_;
  std::span<const SampleDataFile> data_files_;
  std::span<const SampleIndexFile> index_files_;
  std::vector<int32_t> data_handles_;
  std::vector<int32_t> index_handles_;
};

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_SCENARIOS_SAMPLE_FILES_H
