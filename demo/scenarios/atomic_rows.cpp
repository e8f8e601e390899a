/*
 * Drives one run of the insert or update scenario: it recreates an SSN-keyed data and index file
 * pair, asks the run options, inserts count_ rows with random SSNs through INSERT_XB, and for
 * update settings rewrites every row through UPDATE_XB and optionally rebuilds the index, then
 * runs the two shared key passes. AtomicRowsRun keeps one AccessPack whose record and key buffers
 * are the row_ and key_ members, so each step only resets func, handle, record and next before
 * calling. Steps stops at the first failure after printing its message, and Close runs afterwards
 * in every case.
 */
#include "scenarios/atomic_rows.h"

#include <tarvex/tarvex.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "scenarios/employee_records.h"
#include "scenarios/employee_tables.h"
#include "scenarios/key_passes.h"
#include "scenarios/random_keys.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

constexpr uint32_t kSsnKeyFlags = 1;  // sort id 1 (bytes), unique keys
constexpr int32_t kMaxRows = 9999999;
// Inserts between PumpPending calls, so the console is served during a long run without pumping on
// every row.
constexpr int32_t kInsertsPerPump = 200;
constexpr int32_t kUpdatesPerPump = 150;
// Keys stay below 200000000 (16383 * 8191 at most), so adding 2 to the
// first digit adds exactly 200000000.
constexpr char kUpdateDigitStep = 2;

class AtomicRowsRun {
 public:
  AtomicRowsRun(Console& console, const AtomicRowsSettings& settings)
      : console_(console), settings_(settings) {}

  int32_t Run() {
    console_.Print(settings_.heading);
    console_.Print("256 files from a single call.\n\n");
    Steps();
    Close();
    // Read after Close, so it reflects the last engine call made, a close included when one ran.
    return calls_.last_status();
  }

 private:
  // Every step up to the closes; a failure prints its message and stops.
  void Steps() {
    if (!CreateFiles()) return;
    AskRunOptions();
    if (!InsertRows()) return;
    if (settings_.update) {
      if (!UpdateRows()) return;
      if (optimize_ && !Optimize()) return;
    }
    // Built here rather than earlier because count_ and display_ are only known once AskRunOptions
    // has run.
    const KeyPassSetup setup = {pack_, index_handle_, count_, display_, sizeof key_};
    if (!RunKeyPass(console_, calls_, setup, " Accessing %d keys...     ")) return;
    (void)RunKeyAndRecordPass(console_, calls_, setup, employee_row::kLength);
  }

  bool CreateFiles() {
    (void)calls_.DeleteFile(settings_.data_file);  // a file that is not there is fine
    (void)calls_.DeleteFile(settings_.index_file);
    // The hired-date layout supplies only the field descriptors for the create; the rows
    // themselves come from FillEmployeeRow.
    EmployeeRecords layout(EmployeeRecords::Kind::kHired);
    if (const int32_t status = calls_.CreateData(settings_.data_file, layout.fields(),
                                                 EmployeeRecords::kFieldCount, kPlainDataVersion)) {
      return Failed("Failed data file create.  Err: %d\n", status);
    }
    if (const int32_t status = calls_.OpenData(settings_.data_file, data_handle_)) {
      return Failed("Failed data file open.  Err: %d\n", status);
    }
    // The key is the SSN field alone and unique, so a repeated random SSN is refused with
    // TX_KEY_EXISTS during the inserts.
    const IndexDefinition index = {settings_.index_file, "SSN", kSsnKeyFlags};
    if (const int32_t status = calls_.CreateIndex(index, data_handle_)) {
      return Failed("Failed index file create.  Err: %d\n", status);
    }
    if (const int32_t status =
            calls_.OpenIndex(settings_.index_file, data_handle_, index_handle_)) {
      return Failed("Failed index file open.  Err: %d\n", status);
    }
    return true;
  }

  void AskRunOptions() {
    display_ =
        AnswerStartsWith(console_, "Display all data accessed (slower results)? (y/N) ", 'y');
    // new_sequence is true only when the answer starts with 'n'; anything else, an empty answer
    // included, passes true to SeedRandomKeys and repeats the sequence.
    const bool new_sequence =
        AnswerStartsWith(console_, "           Repeat same random key sequence? (Y/n) ", 'n');
    if (settings_.update) {
      optimize_ =
          !AnswerStartsWith(console_, "               Optimize index after update? (Y/n) ", 'n');
    }
    count_ = AskCount(console_, "  How many records do you want for this test run? ", kMaxRows);
    SeedRandomKeys(!new_sequence);
  }

  // The row template with a new random SSN: (a >> 1) * (b >> 2), nine digits.
  void MakeRandomRow() {
    const int a = NextRandom();
    const int b = NextRandom();
    char ssn[16];
    // Example: a = 301 and b = 81 give 150 * 20 = 3000, printed as 000003000; the largest product,
    // 134201353, still begins with 1.
    std::snprintf(ssn, sizeof ssn, "%9.9i", (a >> 1) * (b >> 2));
    FillEmployeeRow(row_, {ssn, "YourLastName", "YourFirstName", "19950618", "MIS"});
  }

  bool InsertRows() {
    console_.Printf("Inserting %d recs/keys... ", count_);
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Inserting rows", count_);
    // sequence advances only after a successful insert, so redrawn duplicates still end with
    // count_ rows added.
    for (int32_t sequence = 1; sequence <= count_;) {
      MakeRandomRow();
      pack_.func = INSERT_XB;
      pack_.handle = index_handle_;
      pack_.record = 0;  // add the row
      pack_.next = nullptr;
      // A negative result means the data part failed and a positive one the index part; in both
      // cases the status is read from pack_.status.
      const int32_t result = calls_.Call(&pack_);
      if (result < 0) {
        return Failed("Failed during data portion, sequence %d.  Err: %d\n", sequence,
                      pack_.status);
      }
      if (result > 0) {
        // A key drawn twice: INSERT_XB took the row back out; draw again.
        if (pack_.status == TX_KEY_EXISTS) continue;
        return Failed("Failed during index portion, sequence %d.  Err: %d\n", sequence,
                      pack_.status);
      }
      phase.Advance(sequence);
      if (sequence % kInsertsPerPump == 0) console_.PumpPending();
      ++sequence;
    }
    console_.Printf("took %u secs.\n", SecondsSince(start));
    return true;
  }

  // Reads the rows in record order and rewrites each with its SSN raised by
  // 200000000; UPDATE_XB moves the key with the record.
  bool UpdateRows() {
    console_.Print("\nUpdating the entire database by adding 200000000 to key field\n");
    console_.Printf(" Updating %d recs/keys... ", count_);
    const std::time_t start = std::time(nullptr);
    WorkPhase phase(console_, "Updating rows", count_);
    int32_t updates = 0;
    // Record numbers run from 1 until GET_RECORD_XB answers TX_BAD_RECORD_NUMBER, so every stored
    // row is visited once.
    for (int32_t record = 1;; ++record) {
      pack_.func = GET_RECORD_XB;
      pack_.handle = data_handle_;
      pack_.record = record;
      if (const int32_t status = calls_.Call(&pack_); status != 0) {
        if (status == TX_BAD_RECORD_NUMBER) break;  // past the last record: all done
        return Failed("Failed GET_RECORD_XB at %d.  Err: %d\n", record, status);
      }
      // row_ holds the record just read, since pack_'s record buffer is row_; raising the first
      // SSN digit by 2 turns 000003000 into 200003000.
      row_[employee_row::kSsn] += kUpdateDigitStep;
      pack_.func = UPDATE_XB;
      pack_.handle = index_handle_;
      pack_.record = record;
      pack_.next = nullptr;
      const int32_t result = calls_.Call(&pack_);
      if (result < 0)
        return Failed("Failed data update, rec#: %d. Err: %d\n", record, pack_.status);
      if (result > 0) {
        return Failed("Failed index update, rec#: %d. Err: %d\n", record, pack_.status);
      }
      phase.Advance(++updates);
      if (updates % kUpdatesPerPump == 0) console_.PumpPending();
    }
    console_.Printf("took %u secs. for %d updates\n", SecondsSince(start), updates);
    return true;
  }

  bool Optimize() {
    console_.Print("Optimizing index... (no callback in this example)");
    pack_.func = REINDEX_XB;
    pack_.handle = index_handle_;
    pack_.next = nullptr;
    if (calls_.Call(&pack_) != 0) {
      // REINDEX_XB answers the position of the failing pack; the status is
      // in that pack, and there is only this one.
      return Failed("Failed optimize (reindex).  Err: %d\n", pack_.status);
    }
    console_.Print("Done\n");
    return true;
  }

  void Close() {
    if (const int32_t status = calls_.CloseIndexIfOpen(index_handle_)) {
      console_.Printf("Failed index file close.  Err: %d\n", status);
    }
    if (const int32_t status = calls_.CloseDataIfOpen(data_handle_)) {
      console_.Printf("Failed data file close.  Err: %d\n", status);
    }
  }

  // Both overloads print and return false, so a step can end with return Failed(...).
  bool Failed(const char* format, int a, int b) {
    console_.Printf(format, a, b);
    return false;
  }
  bool Failed(const char* format, int status) {
    console_.Printf(format, status);
    return false;
  }

  Console& console_;
  // A reference: the callers pass static settings, which outlive the run.
  const AtomicRowsSettings& settings_;
  ScenarioCalls calls_;
  uint8_t row_[employee_row::kLength] = {};
  uint8_t key_[kScenarioKeyBufferSize] = {};
  // Initialised after row_ and key_, which are declared above it, so the pack points at these two
  // buffers for every call.
  AccessPack pack_ = MakeAccessPack(INSERT_XB, 0, row_, key_);
  int32_t data_handle_ = 0;
  int32_t index_handle_ = 0;
  bool display_ = false;
  bool optimize_ = false;
  int32_t count_ = 1;
};

}  // namespace

int32_t RunAtomicRows(Console& console, const AtomicRowsSettings& settings) {
  return AtomicRowsRun(console, settings).Run();
}

}  // namespace tq9wdemo
