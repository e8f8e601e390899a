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

// The messages of one kind of file. Data and index files differ only in
// these and in the calls that create and open them.
struct KindMessages {
  const char* create_failure;  // number, status
  const char* created;         // count, seconds
  const char* open_failure;    // number, status
  const char* opened;          // count, seconds
  const char* close_failure;   // number, status
  const char* closed;          // count, seconds
  const char* delete_failure;  // number, name, status
  const char* deleting;        // count
  const char* deleted;         // count, seconds
};

constexpr KindMessages kDataMessages = {
    "Failed data file #%d create.  Err: %d\n",        "Created: %d data files - took %u secs.\n",
    "Failed data file #%d open.    Err: %d\n",        " Opened: %d data files - took %u secs.\n\n",
    "Failed data file #%d close.   Err: %d\n",        " Closed: %d data files - took %u secs.\n\n",
    "Failed data file #%d ('%s') delete.  Err: %d\n", "Deleted: %d data files\r",
    "Deleted: %d data files - took %u secs.\n\n",
};

constexpr KindMessages kIndexMessages = {
    "Failed index file #%d create.  Err: %d\n",        "Created: %d index files- took %u secs.\n",
    "Failed index file #%d open.    Err: %d\n",        " Opened: %d index files- took %u secs.\n\n",
    "Failed index file #%d close.   Err: %d\n",        " Closed: %d index files- took %u secs.\n",
    "Failed index file #%d ('%s') delete.  Err: %d\n", "Deleted: %d index files\r",
    "Deleted: %d index files- took %u secs.\n",
};

// The files of one kind: entry k of the handle table holds the handle of
// file k while it is open, 0 otherwise.
struct FileSet {
  bool index;
  const KindMessages& messages;
  std::array<int32_t, kMaxFilesOfAKind> handles = {};
  int created = 0;  // files 1 to `created` exist
};

// File names carry the process identifier, so that programs running side
// by side never meet: "./$" + its low 16 bits in hex + the file's number.
class FileNames {
 public:
  FileNames() : process_(static_cast<unsigned>(getpid()) & 0xFFFFu) {}
  const char* Of(const FileSet& set, int number) {
    std::snprintf(name_, sizeof name_, "./$%4.4x%3.3i.%s", process_, number,
                  set.index ? "ix3" : "dbf");
    return name_;
  }

 private:
  unsigned process_;
  char name_[32] = "";
};

class ManyFilesRun {
 public:
  explicit ManyFilesRun(Console& console) : console_(console) {}

  int32_t Run() {
    run_start_ = phase_start_ = std::time(nullptr);
    // The phases stop at the first failure; whatever was opened is closed
    // and whatever was created deleted all the same.
    if (AskFileCount() && CreateAll(data_) && OpenAll(data_) && CreateAll(index_)) {
      (void)OpenAll(index_);
    }
    CloseAll(index_);
    CloseAll(data_);
    DeleteAll(index_);
    DeleteAll(data_);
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

  // Index k is over data file k, whose handle it needs.
  int32_t Create(const FileSet& set, int k) {
    const char* name = names_.Of(set, k);
    if (set.index) return calls_.CreateIndex({name, "SSN", kIndexKeyFlags}, data_.handles[k - 1]);
    return calls_.CreateData(name, data_layout_.fields(), EmployeeRecords::kFieldCount,
                             kPlainDataVersion);
  }

  int32_t Open(FileSet& set, int k) {
    const char* name = names_.Of(set, k);
    if (set.index) return calls_.OpenIndex(name, data_.handles[k - 1], set.handles[k - 1]);
    return calls_.OpenData(name, set.handles[k - 1]);
  }

  bool CreateAll(FileSet& set) {
    for (int k = 1; k <= count_; ++k) {
      if (const int32_t status = Create(set, k)) {
        console_.Printf(set.messages.create_failure, k, status);
        return false;
      }
      set.created = k;
      console_.Printf("Created: %d\r", k);
    }
    console_.Printf(set.messages.created, set.created, PhaseSeconds());
    return true;
  }

  bool OpenAll(FileSet& set) {
    for (int k = 1; k <= count_; ++k) {
      if (const int32_t status = Open(set, k)) {
        console_.Printf(set.messages.open_failure, k, status);
        // The data files are all open when the index files are opened.
        if (status == kOutOfHandles) RanOutOfHandles((set.index ? count_ : 0) + k - 1);
        return false;
      }
      console_.Printf(" Opened: %d\r", k);
    }
    console_.Printf(set.messages.opened, count_, PhaseSeconds());
    return true;
  }

  void RanOutOfHandles(int open_files) {
    out_of_handles_ = true;
    open_when_out_ = open_files;
    console_.Printf("\nYou ran out of handles after %d handles.\n\n", open_files);
  }

  // Closes the open files of the set in number order.
  void CloseAll(FileSet& set) {
    int closed = 0;
    for (int k = 1; k <= kMaxFilesOfAKind; ++k) {
      int32_t& handle = set.handles[k - 1];
      if (handle == 0) continue;
      const int32_t status = set.index ? calls_.CloseIndex(handle) : calls_.CloseData(handle);
      handle = 0;  // gone even when the close reports a failure
      if (status != 0) {
        console_.Printf(set.messages.close_failure, k, status);
      } else {
        console_.Printf(" Closed: %d\r", ++closed);
      }
    }
    console_.Printf(set.messages.closed, closed, PhaseSeconds());
  }

  // Deletes the files the set created, and no others.
  void DeleteAll(const FileSet& set) {
    int deleted = 0;
    for (int k = 1; k <= set.created; ++k) {
      const char* name = names_.Of(set, k);
      if (const int32_t status = calls_.DeleteFile(name)) {
        console_.Printf(set.messages.delete_failure, k, name, status);
      } else {
        console_.Printf(set.messages.deleting, ++deleted);
      }
    }
    console_.Printf(set.messages.deleted, deleted, PhaseSeconds());
  }

  Console& console_;
  ScenarioCalls calls_;
  FileNames names_;
  EmployeeRecords data_layout_{EmployeeRecords::Kind::kHired};
  FileSet data_{false, kDataMessages};
  FileSet index_{true, kIndexMessages};
  int count_ = 0;
  bool out_of_handles_ = false;
  int open_when_out_ = 0;
  std::time_t run_start_ = 0;
  std::time_t phase_start_ = 0;
};

}  // namespace

int32_t RunManyFiles(Console& console) { return ManyFilesRun(console).Run(); }

}  // namespace tq9wdemo
