// The rows and keys that every system receives in the comparison. Every
// record is 56 bytes, the DBF image of the bulk-load table:
//
//   OFFSET  SIZE  FIELD
//   0       1     deletion flag (space)
//   1       9     SSN   C9
//   10      15    LNAME C15
//   25      13    FNAME C13
//   38      8     HIRED D8
//   46      10    DEPT  C10
//
// The key is SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4): LNAME bytes 1-4 followed by
// SSN bytes 6-9, 8 bytes compared as plain bytes.
#ifndef TARVEX_BENCH_COMPARE_ROWS_H
#define TARVEX_BENCH_COMPARE_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

namespace compare {

constexpr uint32_t kRecordLength = 56;
constexpr uint32_t kKeyLength = 8;

struct Field {
  const char* name;
  char type;
  uint32_t offset;
  uint32_t length;
};
constexpr Field kFields[] = {{"SSN", 'C', 1, 9},
                             {"LNAME", 'C', 10, 15},
                             {"FNAME", 'C', 25, 13},
                             {"HIRED", 'D', 38, 8},
                             {"DEPT", 'C', 46, 10}};
constexpr int kFieldCount = 5;
constexpr const char* kKeyExpression = "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)";

// Rows of the anchor data set per block; see MakeAnchorRows.
constexpr uint32_t kAnchorBlock = 1000;

// Records laid end to end, kRecordLength bytes each; record n (1-based) of a
// file is at index n - 1.
struct Rows {
  std::vector<char> bytes;
  uint32_t count() const { return uint32_t(bytes.size() / kRecordLength); }
  const char* record(uint32_t index) const { return bytes.data() + size_t(index) * kRecordLength; }
};

// Everything one run needs, made before any timing starts.
struct DataSets {
  uint32_t rows = 0;
  Rows ordered;  // row i = 1..N: SSN "46599"+(i mod 10000), LNAME (i div 10000)
  Rows updated;  // the same rows with LNAME's number changed to 9999 - (i div 10000)
  Rows random;   // N rows whose SSNs come from the 15-bit generator
  Rows anchor;   // the rows of `ordered` in blocks of kAnchorBlock, shuffled within each block
  std::vector<uint32_t> probes;           // row indexes (0-based) of the point lookups
  std::vector<char> ordered_keys_sorted;  // keys of `ordered` in key order
  std::vector<char> updated_keys_sorted;  // keys of `updated` in key order
  std::vector<char> random_keys_sorted;   // keys of `random` in key order (repeats kept)
  std::vector<char> anchor_keys_sorted;   // keys of `anchor` in key order
};

// The key of a record image, kKeyLength bytes to `key`.
void KeyOfRecord(const char* record, char* key);

// Builds the four data sets of `rows` rows and `probe_count` lookups.
DataSets MakeDataSets(uint32_t rows, uint32_t probe_count);

// Index of the first key (kKeyLength bytes each) in `keys` that differs from
// `expected`, or -1 when all `count` are equal. Keys are taken every
// `stride` bytes from `keys`, so that keys with an enumerator compare too.
int64_t FirstKeyMismatch(const char* keys, uint32_t stride, const std::vector<char>& expected,
                         uint32_t count);

}  // namespace compare

#endif  // TARVEX_BENCH_COMPARE_ROWS_H
