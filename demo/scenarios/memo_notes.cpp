/*
 * Creates a data file with a memo file and an SSN index. For each sample employee it adds the note
 * to the memo file and inserts a row holding the memo's number. It then walks the index from first
 * to next, reads each row's memo back by that number, and prints the row with the start of its
 * note. SampleFiles owns the files and their handles, and every engine call goes through the one
 * ScenarioCalls, whose last status is what Run returns.
 */
#include "scenarios/memo_notes.h"

#include <tarvex/tarvex.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scenarios/employee_tables.h"
#include "scenarios/sample_files.h"
#include "scenarios/sample_tables.h"
#include "scenarios/scenario_calls.h"

namespace tq9wdemo {

namespace {

// One data file with its memo file, created with memos because of its table kind.
constexpr SampleDataFile kDataFiles[] = {
    {"./$tq_memo.dbf", "./$tq_memo.dbt", TableKind::kEmployeesWithNotes,
     "Failed EMP data file create.  Err: %d\n", "Failed EMP data file open.  Err: %d\n"},
};
// The index is over data file 0, the only entry in kDataFiles.
constexpr SampleIndexFile kIndexFiles[] = {
    {{"./$tq_memo.ix3", "SSN", 1},
     0,
     "Failed EMP SSN index file create.  Err: %d\n",
     "Failed SSN index file open.  Err: %d\n"},
};

// Longer than any sample note with its NUL; a longer memo is read only in
// part, since only its start is shown.
constexpr uint32_t kNoteBufferSize = 256;

class MemoNotesRun {
 public:
  // calls_ is declared before files_, so it is built before files_ takes its reference to it.
  explicit MemoNotesRun(Console& console)
      : console_(console), files_(console, calls_, kDataFiles, kIndexFiles) {}

  int32_t Run() {
    console_.Print("Memo file example (sort order is by SSN, not in memo number order)\n\n");
    // Close runs even when a step fails, and gets shown_ so that its failure messages carry the
    // number of rows listed.
    if (files_.CreateAndOpen() && StoreRows()) ShowRows();
    files_.Close(shown_);
    return calls_.last_status();
  }

 private:
  // Each employee's note goes to the memo file with a NUL after it; the
  // row keeps the memo number in NOTES as ten digits.
  bool StoreRows() {
    // One pack serves every row; it points at row_ and key_, which are refilled on each pass.
    AccessPack pack = MakeAccessPack(INSERT_XB, files_.index_handle(0), row_, key_);
    for (int n = 0; n < kSampleEmployeeCount; ++n) {
      const SampleEmployee& sample = kSampleEmployees[n];
      MemoPack memo = {};
      memo.func = ADD_MEMO_XB;
      memo.handle = files_.data_handle(0);
      memo.buffer = const_cast<char*>(sample.note);  // only read
      // The NUL is stored too: a 27-character note takes 28 bytes.
      memo.count = static_cast<uint32_t>(std::strlen(sample.note) + 1);
      if (calls_.Call(&memo) != 0) {
        console_.Printf("ADD_MEMO_XB #%d failed, err: %d\n", n, memo.status);
        return false;
      }
      FillEmployeeRow(row_,
                      {sample.ssn, sample.last_name, sample.first_name, sample.hired, nullptr});
      char number[16];
      // Zero-padded, so memo 37 becomes "0000000037"; only the ten digits, not the NUL, are copied
      // into the row.
      std::snprintf(number, sizeof number, "%10.10u", memo.memo);
      std::memcpy(row_ + employee_row::kNotes, number, employee_row::kNotesWidth);
      pack.record = 0;  // add the row
      if (!files_.Insert(pack, n)) return false;
    }
    return true;
  }

  void ShowRows() {
    namespace at = employee_row;
    console_.Print(
        " EMP.SSN   LNAME            FNAME            HIRED    NOTES (memo, '>' added)\n");
    AccessPack walk = MakeAccessPack(GET_FIRST_XB, files_.index_handle(0), row_, key_);
    int32_t status = 0;
    for (walk.func = GET_FIRST_XB; (status = calls_.Call(&walk)) == 0; walk.func = GET_NEXT_XB) {
      if (!ReadNote()) return;
      // The precisions stop printf at each field's width, since each field is read straight out of
      // row_.
      console_.Printf(" %9.9s %-16.16s %-16.16s %8.8s %-.24s>\n", Text(at::kSsn),
                      Text(at::kLastName), Text(at::kFirstName), Text(at::kHired), note_);
      ++shown_;
    }
    // The end of the index is the normal way out; any other status is reported with the count
    // listed so far.
    if (status != TX_END_OF_INDEX) {
      console_.Printf("(SSN) Failed EMP view #%d, err: %d\n", shown_, status);
    }
  }

  // Reads the memo whose number is in the row's NOTES field into note_.
  bool ReadNote() {
    char digits[employee_row::kNotesWidth + 1] = {};
    std::memcpy(digits, row_ + employee_row::kNotes, employee_row::kNotesWidth);
    unsigned number = 0;
    if (std::sscanf(digits, "%10u", &number) != 1) number = 0;  // the engine refuses memo 0

    MemoPack memo = {};
    memo.func = GET_MEMO_SIZE_XB;
    memo.handle = files_.data_handle(0);
    memo.memo = number;
    if (calls_.Call(&memo) != 0) {
      console_.Printf("GET_MEMO_SIZE_XB #%d failed, err: %d\n", shown_, memo.status);
      return false;
    }
    memo.func = GET_MEMO_XB;
    memo.buffer = note_;
    memo.offset = 0;
    // count, as the size call left it, is capped at 255 so that the read plus the NUL written
    // below fit in note_.
    memo.count = std::min(memo.count, kNoteBufferSize - 1);
    if (calls_.Call(&memo) != 0) {
      console_.Printf("GET_MEMO_XB #%d failed, err: %d\n", static_cast<int>(number), memo.status);
      return false;
    }
    note_[std::min(memo.count, kNoteBufferSize - 1)] = 0;
    return true;
  }

  const char* Text(size_t offset) const { return reinterpret_cast<const char*>(row_ + offset); }

  Console& console_;
  ScenarioCalls calls_;
  SampleFiles files_;
  uint8_t row_[employee_row::kLengthWithNotes] = {};
  uint8_t key_[kScenarioKeyBufferSize] = {};
  char note_[kNoteBufferSize] = {};
  int shown_ = 0;
};

}  // namespace

int32_t RunMemoNotes(Console& console) { return MemoNotesRun(console).Run(); }

}  // namespace tq9wdemo
