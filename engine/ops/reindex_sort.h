// The sort of one run: a quicksort over fixed-size slots with an explicit
// stack of ranges. Slot 0 is not part of the run: it receives a copy of each
// range's pivot, so that swaps never move the value being compared against.
//
// The larger part of every partition is stacked and the smaller one sorted
// next, which keeps the stack at most about log2(n) ranges deep. Compares
// look at the keys only, so equal keys come out in no particular order (the
// same order every time for the same input).
#pragma once

#include <cstdint>
#include <cstring>

namespace tarvex {

constexpr uint32_t kMaxSlotSize = 64 + 4;  // longest key + record number

// Sorts slots 1..n of `slots` (each `slot_size` bytes, at most kMaxSlotSize)
// into ascending order of `compare(a, b)` (negative, 0, positive), which is
// handed the start of two slots and reads only their keys.
template <class Compare>
void sort_run(uint8_t* slots, uint32_t n, uint32_t slot_size, Compare&& compare) {
  struct Range {
    int64_t lo, hi;
  };
  Range stack[64];  // depth <= log2(n) + 1 <= 33 for any 32-bit n
  int depth = 0;
  uint8_t* const pivot = slots;
  auto at = [&](int64_t i) { return slots + i * slot_size; };
  auto swap_slots = [&](int64_t i, int64_t j) {
    uint8_t held[kMaxSlotSize];
    std::memcpy(held, at(i), slot_size);
    std::memcpy(at(i), at(j), slot_size);
    std::memcpy(at(j), held, slot_size);
  };

  int64_t lo = 1, hi = n;
  for (;;) {
    if (lo >= hi) {
      if (depth == 0) return;
      --depth;
      lo = stack[depth].lo;
      hi = stack[depth].hi;
      continue;
    }
    std::memcpy(pivot, at((lo + hi) / 2), slot_size);
    int64_t i = lo, j = hi;
    do {
      // The bounds never stop a consistent routine (the pivot's own value
      // stops both scans); they keep an inconsistent caller's routine
      // inside the range.
      while (i < hi && compare(at(i), pivot) < 0) ++i;
      while (j > lo && compare(at(j), pivot) > 0) --j;
      if (i <= j) {
        if (i != j) swap_slots(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - lo < hi - i) {
      if (i < hi) stack[depth++] = {i, hi};
      hi = j;
    } else {
      if (lo < j) stack[depth++] = {lo, j};
      lo = i;
    }
  }
}

}  // namespace tarvex
