/*
 * Runs the import-and-reindex scenario: it sizes the reindex buffer, recreates a data file and an
 * index over it (setting a sort routine first when one is given), adds count_ generated employee
 * records, rebuilds the index with a single REINDEX_XB while a progress callback updates the
 * console, then times a keys-only walk and a keys-with-records walk. Every engine call goes
 * through Call, which keeps the last status for Run to return. A failing step stores its text with
 * Prepare and stops the rest; Finish then prints the one stored message and closes the files that
 * got a handle.
 */
#include "scenarios/bulk_reindex.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/engine_call.h"

namespace tq9wdemo {

namespace {

constexpr intptr_t kEngineReindexBufferBytes = 147456;  // what item 33 = 0 means
// System variable item for a caller's sort routine; it is set only when sort_routine is non-null.
constexpr uint32_t kCustomSortItem = 10;
constexpr uint32_t kDataVersion = 3;
constexpr uint32_t kOpenMode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;  // 0x42
constexpr uint32_t kNodeSize = 512;
constexpr size_t kKeyBufferSize = 68;
// Answers above this, or below 1, fall back to a single record.
constexpr long kMaxRecords = 9999999;
// Pump intervals for the two index walks; the add loop pumps every 1000 records.
constexpr int32_t kKeysPerPump = 1000;
constexpr int32_t kRecordsPerPump = 750;

// The progress routine gets only the progress record, so what it shows
// lives here for the length of one rebuild.
struct ProgressLine {
  // The record count shown in the line, copied from count_ before the rebuild starts.
  int32_t records = 0;
  uint32_t last_percent = 0;
} progress_line;

// Shows the percentage only when it rises: percent 0 resets the high mark, repeats and drops are
// skipped, so reports of 5, 5, 7 print twice. %3.3u pads to three digits (7 prints as 007), and
// the \r makes each print overwrite the last. Nothing is shown when no console is active.
extern "C" void ShowReindexProgress(ProgressRecord* progress) {
  if (progress->percent == 0) {
    progress_line.last_percent = 0;
    return;
  }
  if (progress->percent <= progress_line.last_percent) return;
  progress_line.last_percent = progress->percent;
  if (Console* console = Console::Active()) {
    console->AdvancePhase(progress->percent);
    console->Printf("Reindexing %d records... %3.3u%%\r", progress_line.records, progress->percent);
  }
}

// Whole seconds since start, cast to unsigned for the %u in the timing messages.
unsigned SecondsSince(std::time_t start) {
  return static_cast<unsigned>(std::time(nullptr) - start);
}

class BulkReindexRun {
 public:
  BulkReindexRun(Console& console, const BulkReindexSettings& settings)
      : console_(console), settings_(settings), records_(settings.records) {}

  // Finish runs however far Steps got, so after a failure the message is still printed and opened
  // files are closed.
  int32_t Run() {
    Steps();
    Finish();
    // The status of the last call made, the closes in Finish included.
    return last_status_;
  }

 private:
  // Every step; the first failure prepares its message and stops.
  void Steps() {
    // Set first, before any file exists; failing here leaves both handles 0, so Finish closes
    // nothing.
    if (!SetReindexBuffer()) return;
    DeleteFile(settings_.data_file);
    DeleteFile(settings_.index_file);
    if (!CreateAndOpenDataFile()) return;
    // Item 10 is set before the index is created, so an index whose flags choose sort id 10, as
    // the custom-sort entry's do, finds the routine already set.
    if (settings_.sort_routine != nullptr &&
        !SetSysvar(kCustomSortItem, reinterpret_cast<intptr_t>(settings_.sort_routine),
                   "custom-sort set")) {
      return;
    }
    if (!CreateAndOpenIndexFile()) return;
    // Asked only once both files exist, so a create or open failure ends the run without
    // prompting.
    AskRunOptions();
    if (!AddRecords()) return;
    if (!Reindex()) return;
    if (!WalkKeys()) return;
    WalkKeysAndRecords();
  }

  // Every engine call in the class goes through here, so last_status_ always holds the newest
  // status.
  int32_t Call(void* pack) { return last_status_ = EngineCall(pack); }

  // Prepares the message printed at the end.
  void Prepare(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message_, sizeof message_, format, arguments);
    va_end(arguments);
  }

  // After a successful call the code reads pack.value as the variable's prior setting and hands it
  // back through previous when one is passed.
  bool SetSysvar(uint32_t item, intptr_t value, const char* what, intptr_t* previous = nullptr) {
    SysvarPack pack = {};
    pack.func = SET_SYSVARS_XB;
    pack.item = item;
    pack.value = value;
    if (const int32_t status = Call(&pack); status != 0) {
      Prepare("Failed SET_SYSVARS_XB #%d (%s) call.  Err: %d\n", static_cast<int>(item), what,
              status);
      return false;
    }
    if (previous != nullptr) *previous = pack.value;
    return true;
  }

  bool SetReindexBuffer() {
    intptr_t previous = 0;
    if (!SetSysvar(TX_SYSVAR_REINDEX_BUFFER, settings_.reindex_buffer_bytes, "reindex buffer size",
                   &previous)) {
      return false;
    }
    // 0 stands for the engine's default, 147456 bytes, shown as 144 KB; the new size is printed
    // from reindex_buffer_kb, so it must agree with reindex_buffer_bytes (307200 / 1024 = 300).
    if (previous == 0) previous = kEngineReindexBufferBytes;
    console_.Printf("Tarvex reindex tmp buffer was %d KB, now %d KB\n",
                    static_cast<int>(previous / 1024), settings_.reindex_buffer_kb);
    return true;
  }

  void DeleteFile(const char* name) {
    FilePack pack = {};
    pack.func = DELETE_FILE_XB;
    pack.name = name;
    (void)Call(&pack);  // a file that is not there is fine
  }

  bool CreateAndOpenDataFile() {
    CreateDataPack create = {};
    create.func = CREATE_DATA_XB;
    create.file_name = settings_.data_file;
    create.field_count = EmployeeRecords::kFieldCount;
    create.fields = records_.fields();
    create.version = kDataVersion;
    if (const int32_t status = Call(&create); status != 0) {
      Prepare("Failed data file create.  Err: %d\n", status);
      return false;
    }
    OpenDataPack open = {};
    open.func = OPEN_DATA_XB;
    open.file_name = settings_.data_file;
    open.mode = kOpenMode;
    if (const int32_t status = Call(&open); status != 0) {
      Prepare("Failed data file open.  Err: %d\n", status);
      return false;
    }
    // Stored only after a successful open; Finish treats 0 as never opened.
    data_handle_ = open.handle;
    return true;
  }

  bool CreateAndOpenIndexFile() {
    CreateIndexPack create = {};
    create.func = CREATE_INDEX_XB;
    create.name = settings_.index_file;
    create.expression = settings_.key_expression;
    create.data_handle = data_handle_;
    create.key_flags = settings_.key_flags;
    create.node_size = kNodeSize;
    if (const int32_t status = Call(&create); status != 0) {
      Prepare("Failed index file create.  Err: %d\n", status);
      return false;
    }
    OpenIndexPack open = {};
    open.func = OPEN_INDEX_XB;
    open.name = settings_.index_file;
    open.mode = kOpenMode;
    open.data_handle = data_handle_;
    if (const int32_t status = Call(&open); status != 0) {
      Prepare("Failed index file open.  Err: %d\n", status);
      return false;
    }
    index_handle_ = open.handle;
    return true;
  }

  void AskRunOptions() {
    console_.Print("Display all data accessed (slower results)? (y/N) ");
    // Only a lowercase y turns display on; an empty answer leaves it off.
    display_ = console_.ReadLine().starts_with('y');
    console_.Print("  How many records do you want for this test run? ");
    const long asked = std::strtol(console_.ReadLine().c_str(), nullptr, 10);
    // strtol gives 0 for text it cannot read, so "abc", "0" and 10000000 all run 1 record.
    count_ = asked < 1 || asked > kMaxRecords ? 1 : static_cast<int32_t>(asked);
  }

  bool AddRecords() {
    console_.Printf("    Adding %d records...  ", count_);
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Adding records", count_);
    // The record and key buffers are set once here; the later phases reuse this pack and reset
    // only its func and handle.
    AccessPack& pack = pack_;
    pack.handle = data_handle_;
    pack.record_buffer = records_.record();
    pack.key_buffer = key_;
    for (int32_t ordinal = 1; ordinal <= count_; ++ordinal) {
      if (settings_.records == EmployeeRecords::Kind::kSalary) {
        // r ranges over 0 to 32767, so SetSalary stores 30000.50 up to 62767.50.
        records_.SetSalary(std::rand() % 32768);
      }
      // Writes the running number into the record before the add; RecordAdded afterwards rolls it
      // over past 9999.
      records_.NumberNextRecord();
      pack.func = ADD_RECORD_XB;
      if (const int32_t status = Call(&pack); status != 0) {
        Prepare("Failed while adding record %d.  Err: %d\n", ordinal, status);
        return false;
      }
      records_.RecordAdded();
      phase.Advance(ordinal);
      if (ordinal % 1000 == 0) console_.PumpPending();
    }
    console_.Printf("took %u secs.\n", SecondsSince(start));
    return true;
  }

  bool Reindex() {
    console_.Printf("Reindexing %d records...  \r", count_);
    const std::time_t start = std::time(nullptr);
    // A 100-step phase, advanced with the percentages the callback receives.
    WorkPhase phase(console_, "Reindexing", 100, true);
    // Set before the callback is installed, so its first report starts from 0 and shows this run's
    // count.
    progress_line = ProgressLine{count_, 0};
    if (!SetSysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&ShowReindexProgress),
                   "callback address")) {
      return false;
    }
    AccessPack& pack = pack_;
    pack.func = REINDEX_XB;
    pack.handle = index_handle_;
    // A null next makes this pack the whole list for REINDEX_XB.
    pack.next = nullptr;
    if (Call(&pack) != 0) {
      // A list operation answers the position of the failing pack; the
      // status is in that pack.
      Prepare("Failed reindex.  Err: %d\n", pack.status);
      return false;
    }
    console_.Printf("Reindexing %d records...  took %u secs.\n", count_, SecondsSince(start));
    // Clearing the callback is the step's result; a failed clear stops the walks.
    return SetSysvar(TX_SYSVAR_PROGRESS, 0, "callback clear");
  }

  bool WalkKeys() {
    // Zeroed before the walk, since KeyText reads key_ as NUL-terminated text.
    std::memset(key_, 0, sizeof key_);
    console_.Printf(" Accessing %d keys...     ", count_);
    if (display_) console_.Print("\n");
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Reading keys", count_);
    int32_t keys = 0;
    int32_t status = 0;
    // FIRST_KEY_XB on the first pass and NEXT_KEY_XB afterwards; the loop stops at the first
    // nonzero status, which is TX_END_OF_INDEX when the walk is complete.
    for (int32_t code = FIRST_KEY_XB;; code = NEXT_KEY_XB) {
      pack_.func = code;
      pack_.handle = index_handle_;
      if ((status = Call(&pack_)) != 0) break;
      // The \r keeps every displayed key on the same screen line.
      if (display_) console_.Printf("%s  %9.9lu\r", KeyText(), RecordNumber());
      phase.Advance(++keys);
      if (keys % kKeysPerPump == 0) console_.PumpPending();
    }
    if (display_) console_.Print("\n...");
    if (status != TX_END_OF_INDEX) {
      Prepare("Failed KEY access.  Err: %d\n", status);
      return false;
    }
    console_.Printf("took %u secs. for %d keys\n", SecondsSince(start), keys);
    return true;
  }

  void WalkKeysAndRecords() {
    console_.Printf(" Accessing %d keys+recs...", count_);
    if (display_) console_.Print("\n");
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Reading keys and records", count_);
    const int record_length = static_cast<int>(records_.record_length());
    int32_t records = 0;
    int32_t status = 0;
    for (int32_t code = GET_FIRST_XB;; code = GET_NEXT_XB) {
      pack_.func = code;
      pack_.handle = index_handle_;
      if ((status = Call(&pack_)) != 0) break;
      if (display_) {
        // The record as text runs up to its first NUL, the end of LNAME.
        console_.Printf("%s  %9.9lu   %.*s\r", KeyText(), RecordNumber(), record_length,
                        reinterpret_cast<const char*>(records_.record()));
      }
      phase.Advance(++records);
      if (records % kRecordsPerPump == 0) console_.PumpPending();
    }
    if (display_) console_.Print("\n...");
    if (status != TX_END_OF_INDEX) {
      Prepare("Failed GET access.  Err: %d\n", status);
      return;
    }
    // A successful walk also ends in a prepared message, so its timing line is printed by Finish,
    // before the closes.
    Prepare("took %u secs. for %d keys & records\n", SecondsSince(start), records);
  }

  // The last message, then the files closed that were opened.
  void Finish() {
    // Empty when no step prepared text; the index is closed before the data file it was opened on.
    if (message_[0] != 0) console_.Print(message_);
    HandlePack close = {};
    if (index_handle_ != 0) {
      close.func = CLOSE_INDEX_XB;
      close.handle = index_handle_;
      if (const int32_t status = Call(&close); status != 0) {
        console_.Printf("Failed index file close.  Err: %d\n", status);
      }
    }
    if (data_handle_ != 0) {
      close.func = CLOSE_DATA_XB;
      close.handle = data_handle_;
      if (const int32_t status = Call(&close); status != 0) {
        console_.Printf("Failed data file close.  Err: %d\n", status);
      }
    }
  }

  const char* KeyText() const { return reinterpret_cast<const char*>(key_); }
  // The record number of the last access, taken through uint32_t so %lu receives an unsigned long.
  unsigned long RecordNumber() const { return static_cast<uint32_t>(pack_.record); }

  Console& console_;
  const BulkReindexSettings& settings_;
  // Built from settings.records in the constructor; its record is the buffer that every add and
  // every GET fills.
  EmployeeRecords records_;
  AccessPack pack_ = {};
  uint8_t key_[kKeyBufferSize] = {};
  int32_t data_handle_ = 0;
  int32_t index_handle_ = 0;
  int32_t last_status_ = 0;
  bool display_ = false;
  int32_t count_ = 1;
  char message_[128] = "";
};

}  // namespace

int32_t RunBulkReindex(Console& console, const BulkReindexSettings& settings) {
  return BulkReindexRun(console, settings).Run();
}

}  // namespace tq9wdemo
