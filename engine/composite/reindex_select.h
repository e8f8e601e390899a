// Choosing the next key of the merge: among the runs that still have a key,
// the run whose current key is lowest, and among equal keys the
// lowest-numbered run. Two ways give the same choice every time:
//
//   - the linear scan examines runs 0 to R - 1 and lets a later run replace
//     the choice only when its key compares strictly lower (R - 1 compares
//     per key);
//   - the winner tree keeps, in every inner node, the choice among the runs
//     below it; after the winner advances only its path to the root is
//     replayed (log2 R compares per key). A left subtree always holds
//     lower-numbered runs, so ties go left, as in the scan.
//
// `head(run)` gives the current slot of a run, or nullptr once the run has
// no key left; `compare(a, b)` orders two slots by their keys.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kNoRun = 0xFFFFFFFF;

template <class Head, class Compare>
uint32_t scan_for_winner(uint32_t runs, Head&& head, Compare&& compare) {
  uint32_t best = kNoRun;
  const uint8_t* best_key = nullptr;
  for (uint32_t run = 0; run < runs; ++run) {
    const uint8_t* key = head(run);
    if (key == nullptr) continue;
    if (best == kNoRun || compare(key, best_key) < 0) {
      best = run;
      best_key = key;
    }
  }
  return best;
}

class WinnerTree {
 public:
  // Bytes of memory that a tree over `runs` runs needs.
  static uint32_t bytes_for(uint32_t runs) { return 2 * leaves_for(runs) * sizeof(uint32_t); }

  // Uses `nodes` (bytes_for(runs) bytes) and fills it from the runs' heads.
  template <class Head, class Compare>
  void build(uint32_t* nodes, uint32_t runs, Head&& head, Compare&& compare) {
    nodes_ = nodes;
    leaves_ = leaves_for(runs);
    for (uint32_t run = 0; run < leaves_; ++run) {
      nodes_[leaves_ + run] = run < runs && head(run) != nullptr ? run : kNoRun;
    }
    for (uint32_t k = leaves_ - 1; k >= 1; --k) {
      nodes_[k] = match(nodes_[2 * k], nodes_[2 * k + 1], head, compare);
    }
  }

  uint32_t winner() const { return nodes_[1]; }

  // After `run`'s head changed (or the run ended), restores every choice on
  // its path to the root.
  template <class Head, class Compare>
  void replay(uint32_t run, Head&& head, Compare&& compare) {
    uint32_t k = leaves_ + run;
    nodes_[k] = head(run) != nullptr ? run : kNoRun;
    for (k /= 2; k >= 1; k /= 2) {
      nodes_[k] = match(nodes_[2 * k], nodes_[2 * k + 1], head, compare);
    }
  }

 private:
  static uint32_t leaves_for(uint32_t runs) {
    uint32_t leaves = 1;
    while (leaves < runs) leaves *= 2;
    return leaves;
  }

  // The choice between a left and a right contender: the right one wins
  // only with a strictly lower key.
  template <class Head, class Compare>
  static uint32_t match(uint32_t left, uint32_t right, Head& head, Compare& compare) {
    if (left == kNoRun) return right;
    if (right == kNoRun) return left;
    return compare(head(right), head(left)) < 0 ? right : left;
  }

  uint32_t* nodes_ = nullptr;
  uint32_t leaves_ = 1;
};

}  // namespace tarvex
