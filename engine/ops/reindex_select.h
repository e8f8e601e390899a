// Choosing the next key of the merge: among the runs that still have a key,
// the run whose current key is lowest, and among equal keys the
// lowest-numbered run. Two ways give the same choice every time:
//
//   - the linear scan examines runs 0 to R - 1 and lets a later run replace
//     the choice only when its key compares strictly lower (R - 1 compares
//     per key);
//   - the winner tree (a tournament that keeps each match's loser) orders
//     runs by key and then by run number, so its winner is the scan's
//     choice; after the winner advances only its path to the root is
//     replayed, one compare per level (log2 R compares per key).
//
// `head(run)` gives the current slot of a run, or nullptr once the run has
// no key left; `compare(a, b)` orders two slots by their keys.
#pragma once

#include <cstdint>
#include <utility>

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
  static uint32_t bytes_for(uint32_t runs) { return leaves_for(runs) * sizeof(uint32_t); }

  // Uses `nodes` (bytes_for(runs) bytes) and plays every match from the
  // runs' heads.
  template <class Head, class Compare>
  void build(uint32_t* nodes, uint32_t runs, Head&& head, Compare&& compare) {
    nodes_ = nodes;
    runs_ = runs;
    leaves_ = leaves_for(runs);
    runner_up_ = kNoRun;
    nodes_[0] = play(1, head, compare);
  }

  uint32_t winner() const { return nodes_[0]; }

  // After the winner's head changed (or the run ended), plays its way up
  // again: at each inner node on its path it meets the run that lost there,
  // and the two swap places when that run now beats it. When the same run
  // won again, the best of the losers on its path is the runner-up; while
  // the winner's next keys beat the runner-up they beat every loser on the
  // path, so one compare keeps the tree as it is (keys that arrive in order
  // drain one run after another this way).
  template <class Head, class Compare>
  void replay(uint32_t run, Head&& head, Compare&& compare) {
    uint32_t candidate = head(run) != nullptr ? run : kNoRun;
    if (runner_up_ != kNoRun) {
      if (beats(candidate, runner_up_, head, compare)) return;
      runner_up_ = kNoRun;
    }
    for (uint32_t k = (leaves_ + run) / 2; k >= 1; k /= 2) {
      if (beats(nodes_[k], candidate, head, compare)) std::swap(nodes_[k], candidate);
    }
    nodes_[0] = candidate;
    if (candidate != run) return;
    for (uint32_t k = (leaves_ + run) / 2; k >= 1; k /= 2) {
      if (beats(nodes_[k], runner_up_, head, compare)) runner_up_ = nodes_[k];
    }
  }

 private:
  static uint32_t leaves_for(uint32_t runs) {
    uint32_t leaves = 1;
    while (leaves < runs) leaves *= 2;
    return leaves;
  }

  // Plays the matches below node k, keeps each match's loser in its node and
  // returns the winner of node k (depth at most log2 of 65536 runs).
  template <class Head, class Compare>
  uint32_t play(uint32_t k, Head& head, Compare& compare) {
    if (k >= leaves_) {
      const uint32_t run = k - leaves_;
      return run < runs_ && head(run) != nullptr ? run : kNoRun;
    }
    const uint32_t left = play(2 * k, head, compare);
    const uint32_t right = play(2 * k + 1, head, compare);
    const bool right_wins = beats(right, left, head, compare);
    nodes_[k] = right_wins ? left : right;
    return right_wins ? right : left;
  }

  // Whether run a goes before run b: a lower key, or an equal key and a
  // lower run number. A run without a key goes before none.
  template <class Head, class Compare>
  static bool beats(uint32_t a, uint32_t b, Head& head, Compare& compare) {
    if (a == kNoRun) return false;
    if (b == kNoRun) return true;
    const int order = compare(head(a), head(b));
    return order < 0 || (order == 0 && a < b);
  }

  uint32_t* nodes_ = nullptr;  // [0] the winner, [1..leaves - 1] each match's loser
  uint32_t runs_ = 0;
  uint32_t leaves_ = 1;
  uint32_t runner_up_ = kNoRun;  // kNoRun: not known
};

}  // namespace tarvex
