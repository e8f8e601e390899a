#include "scenarios/many_files.h"

#include <tarvex/tarvex.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "scenarios/employee_records.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

// Half of the engine's handle limit (system variable 28) of each kind.
constexpr int kMaxFilesOfAKind = 512;
// What the open service reports when the process may open no more files.
constexpr int32_t kOutOfHandles = EMFILE;
constexpr uint32_t kIndexKeyFlags = 0x20002;  // sort id 2 (collate table), Windows character set

using HandleTable = std::array<int32_t, kMaxFilesOfAKind>;

// File names carry the process identifier, so that programs running side
// by side never meet: "./$" + its low 16 bits in hex + the file's number.
class FileNames {
 public:
  FileNames() : process_(static_cast<unsigned>(getpid()) & 0xFFFFu) {}
  const char* Data(int number) { return Make(number, "dbf"); }
  const char* Index(int number) { return Make(number, "ix3"); }

 private:
  const char* Make(int number, const char* extension) {
    std::snprintf(name_, sizeof name_, "./$%4.4x%3.3i.%s", process_, number, extension);
    return name_;
  }
  unsigned process_;
  char name_[32] = "";
};

class ManyFilesRun {
 public:
  explicit ManyFilesRun(Console& console) : console_(console) {}

  int32_t Run() {
    run_start_ = phase_start_ = std::time(nullptr);
    Phases();
    CloseAll();
    DeleteAll();
    console_.Printf("Total time: %u seconds.\n", SecondsSince(run_start_));
    if (out_of_handles_) {
      console_.Printf("\nRepeat:  You ran out of handles after %d handles.\n\n", open_when_out_);
    }
    return calls_.last_status();
  }

 private:
  // Seconds since the end of the previous phase; starts the next one.
  unsigned PhaseSeconds() {
    const unsigned seconds = SecondsSince(phase_start_);
    phase_start_ = std::time(nullptr);
    return seconds;
  }

  // Every phase up to the closes; the first failure stops them.
  void Phases() {
    if (!AskFileCount()) return;
    if (!CreateDataFiles() || !OpenDataFiles()) return;
    if (!CreateIndexFiles()) return;
    (void)OpenIndexFiles();
  }

  bool AskFileCount() {
    SysvarPack query = {};
    query.func = QUERY_SYSVARS_XB;
    query.item = TX_SYSVAR_MAX_HANDLES;
    if (const int32_t status = calls_.Call(&query)) {
      console_.Printf("Failed QUERY_SYSVARS call.  Err: %d\n", status);
      return false;
    }
    // The handle tables hold half of the engine's limit of each kind.
    const int most = static_cast<int>(std::min<intptr_t>(query.value, 2 * kMaxFilesOfAKind));
    console_.Printf("Max files to generate (half data+half index)? (max %d): ", most);
    const long asked = std::strtol(console_.ReadLine().c_str(), nullptr, 10);
    count_ = static_cast<int>(std::clamp<long>(asked, 2, std::max(most, 2))) / 2;
    console_.Printf("Using %d data and %d index files for a total of %d files\n\n", count_, count_,
                    2 * count_);
    run_start_ = phase_start_ = std::time(nullptr);
    return true;
  }

  bool CreateDataFiles() {
    EmployeeRecords layout(EmployeeRecords::Kind::kHired);
    for (int k = 1; k <= count_; ++k) {
      if (const int32_t status = calls_.CreateData(
              names_.Data(k), layout.fields(), EmployeeRecords::kFieldCount, kPlainDataVersion)) {
        console_.Printf("Failed data file #%d create.  Err: %d\n", k, status);
        return false;
      }
      data_created_ = k;
      console_.Printf("Created: %d\r", k);
    }
    console_.Printf("Created: %d data files - took %u secs.\n", data_created_, PhaseSeconds());
    return true;
  }

  bool OpenDataFiles() {
    for (int k = 1; k <= count_; ++k) {
      if (const int32_t status = calls_.OpenData(names_.Data(k), data_handles_[k - 1])) {
        console_.Printf("Failed data file #%d open.    Err: %d\n", k, status);
        if (status == kOutOfHandles) RanOutOfHandles(k - 1);
        return false;
      }
      console_.Printf(" Opened: %d\r", k);
    }
    console_.Printf(" Opened: %d data files - took %u secs.\n\n", count_, PhaseSeconds());
    return true;
  }

  bool CreateIndexFiles() {
    for (int k = 1; k <= count_; ++k) {
      const IndexDefinition index = {names_.Index(k), "SSN", kIndexKeyFlags};
      if (const int32_t status = calls_.CreateIndex(index, data_handles_[k - 1])) {
        console_.Printf("Failed index file #%d create.  Err: %d\n", k, status);
        return false;
      }
      index_created_ = k;
      console_.Printf("Created: %d\r", k);
    }
    console_.Printf("Created: %d index files- took %u secs.\n", index_created_, PhaseSeconds());
    return true;
  }

  bool OpenIndexFiles() {
    for (int k = 1; k <= count_; ++k) {
      if (const int32_t status =
              calls_.OpenIndex(names_.Index(k), data_handles_[k - 1], index_handles_[k - 1])) {
        console_.Printf("Failed index file #%d open.    Err: %d\n", k, status);
        if (status == kOutOfHandles) RanOutOfHandles(count_ + k - 1);
        return false;
      }
      console_.Printf(" Opened: %d\r", k);
    }
    console_.Printf(" Opened: %d index files- took %u secs.\n\n", count_, PhaseSeconds());
    return true;
  }

  void RanOutOfHandles(int open_files) {
    out_of_handles_ = true;
    open_when_out_ = open_files;
    console_.Printf("\nYou ran out of handles after %d handles.\n\n", open_files);
  }

  // Closes the files of one table in number order; returns how many closed.
  int CloseTable(HandleTable& handles, bool index, const char* failure) {
    int closed = 0;
    for (int k = 1; k <= kMaxFilesOfAKind; ++k) {
      int32_t& handle = handles[k - 1];
      if (handle == 0) continue;
      const int32_t status = index ? calls_.CloseIndex(handle) : calls_.CloseData(handle);
      handle = 0;  // closed even when the close reports a failure
      if (status != 0) {
        console_.Printf(failure, k, status);
      } else {
        console_.Printf(" Closed: %d\r", ++closed);
      }
    }
    return closed;
  }

  void CloseAll() {
    const int indexes =
        CloseTable(index_handles_, true, "Failed index file #%d close.   Err: %d\n");
    console_.Printf(" Closed: %d index files- took %u secs.\n", indexes, PhaseSeconds());
    const int data = CloseTable(data_handles_, false, "Failed data file #%d close.   Err: %d\n");
    console_.Printf(" Closed: %d data files - took %u secs.\n\n", data, PhaseSeconds());
  }

  // Deletes files 1 to `created` of one kind; returns how many went.
  int DeleteFiles(int created, bool index, const char* failure, const char* progress) {
    int deleted = 0;
    for (int k = 1; k <= created; ++k) {
      const char* name = index ? names_.Index(k) : names_.Data(k);
      if (const int32_t status = calls_.DeleteFile(name)) {
        console_.Printf(failure, k, name, status);
      } else {
        console_.Printf(progress, ++deleted);
      }
    }
    return deleted;
  }

  void DeleteAll() {
    const int indexes =
        DeleteFiles(index_created_, true, "Failed index file #%d ('%s') delete.  Err: %d\n",
                    "Deleted: %d index files\r");
    console_.Printf("Deleted: %d index files- took %u secs.\n", indexes, PhaseSeconds());
    const int data =
        DeleteFiles(data_created_, false, "Failed data file #%d ('%s') delete.  Err: %d\n",
                    "Deleted: %d data files\r");
    console_.Printf("Deleted: %d data files - took %u secs.\n\n", data, PhaseSeconds());
  }

  Console& console_;
  ScenarioCalls calls_;
  FileNames names_;
  HandleTable data_handles_ = {};
  HandleTable index_handles_ = {};
  int count_ = 0;
  int data_created_ = 0;
  int index_created_ = 0;
  bool out_of_handles_ = false;
  int open_when_out_ = 0;
  std::time_t run_start_ = 0;
  std::time_t phase_start_ = 0;
};

}  // namespace

int32_t RunManyFiles(Console& console) { return ManyFilesRun(console).Run(); }

}  // namespace tq9wdemo
