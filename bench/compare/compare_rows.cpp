#include "compare_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_set>

namespace compare {

namespace {

constexpr int kRandomLimit = 32768;         // the demonstration's generator: rand() % 32768
constexpr uint32_t kProbeSeed = 20261215;   // fixed, so every run asks for the same rows
constexpr uint32_t kAnchorSeed = 19950527;  // fixed, so every system gets the same order

// One record image from its SSN (9 digits) and the 4-digit number that
// starts LNAME.
void FillRecord(uint32_t ssn, uint32_t name_number, char* record) {
  char text[kRecordLength + 16];
  std::snprintf(text, sizeof text, " %09u%04uLastNameNumYourFirstName19950527MIS       ", ssn,
                name_number);
  std::memcpy(record, text, kRecordLength);
}

std::vector<char> SortedKeys(const Rows& rows) {
  std::vector<uint64_t> packed(rows.count());
  for (uint32_t i = 0; i < rows.count(); ++i) {
    char key[kKeyLength];
    KeyOfRecord(rows.record(i), key);
    uint64_t value = 0;
    for (char c : key) value = value << 8 | uint8_t(c);  // big-endian: byte order sorts
    packed[i] = value;
  }
  std::sort(packed.begin(), packed.end());
  std::vector<char> keys(packed.size() * kKeyLength);
  for (size_t i = 0; i < packed.size(); ++i) {
    for (uint32_t b = 0; b < kKeyLength; ++b) {
      keys[i * kKeyLength + b] = char(packed[i] >> (8 * (kKeyLength - 1 - b)));
    }
  }
  return keys;
}

// SSNs as the demonstration draws them: (a >> 1) * (b >> 2) from two results
// of the C runtime's generator seeded with 1; an SSN drawn before is skipped.
// LNAME starts with the SSN's first four digits, so that the keys arrive in
// no particular order and some key values repeat.
void MakeRandomRows(uint32_t rows, Rows& out) {
  out.bytes.resize(size_t(rows) * kRecordLength);
  std::unordered_set<uint32_t> drawn;
  drawn.reserve(rows * 2u);
  std::srand(1);
  for (uint32_t i = 0; i < rows;) {
    const int a = std::rand() % kRandomLimit;
    const int b = std::rand() % kRandomLimit;
    const uint32_t ssn = uint32_t(a >> 1) * uint32_t(b >> 2);
    if (!drawn.insert(ssn).second) continue;
    FillRecord(ssn, ssn / 100000u, out.bytes.data() + size_t(i) * kRecordLength);
    ++i;
  }
}

// Keys as users' keys mostly arrive: ascending on the whole, in disorder
// nearby (order numbers from several desks, stamped times a little late).
// The rows of `ordered` (key = row number, unique) are cut into consecutive
// blocks of kAnchorBlock rows, the last one possibly shorter; the blocks keep
// their order and the rows inside each block are put in random order by a
// Fisher-Yates shuffle driven by std::mt19937 seeded with kAnchorSeed, the
// index drawn as generator() % (j + 1). Every key of block b is below every
// key of block b + 1.
void MakeAnchorRows(const Rows& ordered, Rows& out) {
  const uint32_t rows = ordered.count();
  std::vector<uint32_t> order(rows);
  for (uint32_t i = 0; i < rows; ++i) order[i] = i;
  std::mt19937 generator(kAnchorSeed);
  for (uint32_t start = 0; start < rows; start += kAnchorBlock) {
    const uint32_t size = std::min(kAnchorBlock, rows - start);
    for (uint32_t j = size - 1; j > 0; --j) {
      std::swap(order[start + j], order[start + generator() % (j + 1)]);
    }
  }
  out.bytes.resize(size_t(rows) * kRecordLength);
  for (uint32_t i = 0; i < rows; ++i) {
    std::memcpy(out.bytes.data() + size_t(i) * kRecordLength, ordered.record(order[i]),
                kRecordLength);
  }
}

}  // namespace

void KeyOfRecord(const char* record, char* key) {
  std::memcpy(key, record + 10, 4);     // SUBSTR(LNAME,1,4)
  std::memcpy(key + 4, record + 6, 4);  // SUBSTR(SSN,6,4)
}

DataSets MakeDataSets(uint32_t rows, uint32_t probe_count) {
  DataSets sets;
  sets.rows = rows;
  sets.ordered.bytes.resize(size_t(rows) * kRecordLength);
  sets.updated.bytes.resize(size_t(rows) * kRecordLength);
  for (uint32_t i = 1; i <= rows; ++i) {
    const uint32_t ssn = 465990000u + i % 10000u;
    FillRecord(ssn, i / 10000u, sets.ordered.bytes.data() + size_t(i - 1) * kRecordLength);
    FillRecord(ssn, 9999u - i / 10000u, sets.updated.bytes.data() + size_t(i - 1) * kRecordLength);
  }
  MakeRandomRows(rows, sets.random);
  MakeAnchorRows(sets.ordered, sets.anchor);
  std::mt19937 generator(kProbeSeed);
  std::uniform_int_distribution<uint32_t> pick(0, rows - 1);
  sets.probes.resize(probe_count);
  for (uint32_t& probe : sets.probes) probe = pick(generator);
  sets.ordered_keys_sorted = SortedKeys(sets.ordered);
  sets.updated_keys_sorted = SortedKeys(sets.updated);
  sets.random_keys_sorted = SortedKeys(sets.random);
  sets.anchor_keys_sorted = SortedKeys(sets.anchor);
  return sets;
}

int64_t FirstKeyMismatch(const char* keys, uint32_t stride, const std::vector<char>& expected,
                         uint32_t count) {
  if (expected.size() != size_t(count) * kKeyLength) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(keys + size_t(i) * stride, expected.data() + size_t(i) * kKeyLength,
                    kKeyLength) != 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace compare
