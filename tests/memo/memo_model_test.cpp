// Long random sequences of adds, updates (in place, growing, moving, with a
// gap, truncating) and deletes against an in-memory model of every live memo.
// After each step that places a memo, its blocks must not overlap another
// live memo; every so often every memo is read back whole, the free chain is
// walked on disk and checked to stay clear of live memos, and the file is
// closed and reopened. The seed is logged; set TARVEX_SEED to replay one.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memo_fixture.h"

namespace tarvex::test {
namespace {

// A memo's bytes; `known` is false where a write past the old end left a gap
// whose content is not defined.
struct ModelMemo {
  std::string bytes;
  std::vector<bool> known;
};

class MemoModelTest : public MemoFileTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  uint32_t bs() const { return GetParam(); }
  uint64_t blocks(uint64_t stored) const { return stored == 0 ? 1 : (stored + bs() - 1) / bs(); }

  // The blocks [first, last) of memo `number` must not meet another live memo.
  void expect_no_overlap(uint32_t number) {
    const uint64_t first = number, last = number + blocks(model_[number].bytes.size() + 8);
    for (const auto& [other, memo] : model_) {
      if (other == number) continue;
      const uint64_t o_first = other, o_last = other + blocks(memo.bytes.size() + 8);
      ASSERT_TRUE(last <= o_first || o_last <= first)
          << "memo " << number << " overlaps live memo " << other;
    }
  }

  void expect_memo(uint32_t number) {
    const ModelMemo& m = model_[number];
    const std::string got = get(number);
    ASSERT_EQ(m.bytes.size(), got.size()) << "memo " << number;
    for (size_t i = 0; i < got.size(); ++i) {
      if (m.known[i] && got[i] != m.bytes[i]) {
        FAIL() << "memo " << number << " byte " << i << " differs";
      }
    }
  }

  // Walks the chain in the file: every free run lies clear of live memos, and
  // the chain ends past every live memo.
  void expect_sound_chain() {
    const std::string file = bytes();
    auto word = [&](uint64_t pos) -> uint32_t {
      return pos + 4 > file.size() ? 0 : le32_at(file, pos);
    };
    uint64_t end_of_memos = 1;
    for (const auto& [n, m] : model_) {
      end_of_memos = std::max(end_of_memos, n + blocks(m.bytes.size() + 8));
      ASSERT_EQ(0x0008FFFFu, word(uint64_t{n} * bs())) << "memo " << n;
      ASSERT_EQ(m.bytes.size() + 8, word(uint64_t{n} * bs() + 4)) << "memo " << n;
    }
    uint32_t cur = word(0);
    for (size_t steps = 0;; ++steps) {
      ASSERT_LT(steps, file.size() / bs() + 2) << "free chain loops";
      ASSERT_NE(0u, cur);
      if (uint64_t{cur} * bs() + 8 > file.size()) {
        EXPECT_GE(cur, end_of_memos) << "chain ends inside the memos";
        return;
      }
      const uint64_t first = cur, last = cur + blocks(word(uint64_t{cur} * bs() + 4));
      for (const auto& [n, m] : model_) {
        const uint64_t m_last = n + blocks(m.bytes.size() + 8);
        ASSERT_TRUE(last <= n || m_last <= first) << "free run " << cur << " meets memo " << n;
      }
      cur = word(uint64_t{cur} * bs());
    }
  }

  uint32_t random_live(std::mt19937& rng) {
    auto it = model_.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, model_.size() - 1)(rng));
    return it->first;
  }

  std::map<uint32_t, ModelMemo> model_;
};

TEST_P(MemoModelTest, RandomOperationsKeepEveryLiveMemo) {
  const char* env = std::getenv("TARVEX_SEED");
  const uint32_t seed =
      env != nullptr ? uint32_t(std::strtoul(env, nullptr, 10)) : uint32_t(std::random_device{}());
  std::cout << "[ seed     ] TARVEX_SEED=" << seed << " (block size " << bs() << ")\n";
  SCOPED_TRACE("TARVEX_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto uniform = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // Mostly short memos, now and then one over several blocks.
  auto length = [&] { return uniform(0, 9) < 8 ? uniform(1, bs()) : uniform(1, 4 * bs()); };

  create_and_open(bs());
  constexpr int kSteps = 4000;
  int adds = 0, in_place = 0, grown = 0, moved = 0, gaps = 0, truncated = 0, deleted = 0;
  for (int step = 0; step < kSteps; ++step) {
    const uint32_t kind = model_.size() < 8 ? 0 : uniform(0, 9);
    if (kind <= 2) {  // add
      const std::string data = pattern(length(), uint32_t(step));
      const uint32_t number = add(data);
      ASSERT_EQ(0u, model_.count(number)) << "handed out live memo " << number;
      model_[number] = {data, std::vector<bool>(data.size(), true)};
      ASSERT_NO_FATAL_FAILURE(expect_no_overlap(number));
      ++adds;
    } else if (kind <= 6) {  // write somewhere: in place, grow, move or gap
      uint32_t number = random_live(rng);
      ModelMemo m = model_[number];
      const uint32_t size = uint32_t(m.bytes.size());
      const uint32_t where = uniform(0, 3);
      const uint32_t offset = where == 0   ? uniform(0, size - 1)      // starts inside
                              : where == 1 ? size                      // appends
                              : where == 2 ? uniform(0, size)          // may grow
                                           : size + uniform(1, bs());  // leaves a gap
      const uint32_t count = where == 0 ? uniform(1, size - offset) : length();
      const std::string data = pattern(count, uint32_t(step) + 7);
      const uint32_t before = number;
      ASSERT_EQ(0, memo_update(&memo_, &number, offset, data.data(), count));
      if (offset + count > size) {
        m.bytes.resize(offset + count, '\0');
        m.known.resize(offset + count, false);
      }
      m.bytes.replace(offset, count, data);
      for (uint32_t i = 0; i < count; ++i) m.known[offset + i] = true;
      model_.erase(before);
      ASSERT_EQ(0u, model_.count(number)) << "moved onto live memo " << number;
      model_[number] = m;
      ASSERT_NO_FATAL_FAILURE(expect_no_overlap(number));
      if (number != before) {
        ++moved;
      } else if (offset + count > size) {
        ++grown;
      } else {
        ++in_place;
      }
      if (offset > size) ++gaps;
    } else if (kind <= 7) {  // truncate
      const uint32_t number = random_live(rng);
      ModelMemo& m = model_[number];
      if (m.bytes.size() < 2) continue;
      const uint32_t keep = uniform(1, uint32_t(m.bytes.size()) - 1);
      uint32_t after = number;
      ASSERT_EQ(0, memo_update(&memo_, &after, 0, nullptr, keep));
      ASSERT_EQ(number, after);
      m.bytes.resize(keep);
      m.known.resize(keep);
      ++truncated;
    } else {  // delete
      const uint32_t number = random_live(rng);
      ASSERT_EQ(0, memo_delete(&memo_, number));
      model_.erase(number);
      ++deleted;
    }
    if (step % 500 == 499) {
      for (const auto& entry : model_) ASSERT_NO_FATAL_FAILURE(expect_memo(entry.first));
      ASSERT_NO_FATAL_FAILURE(expect_sound_chain());
      reopen();
    }
  }
  for (const auto& entry : model_) ASSERT_NO_FATAL_FAILURE(expect_memo(entry.first));
  ASSERT_NO_FATAL_FAILURE(expect_sound_chain());
  // Every kind of step happened (a seed that skips one proves less).
  EXPECT_GT(adds, 0);
  EXPECT_GT(in_place, 0);
  EXPECT_GT(grown, 0);
  EXPECT_GT(moved, 0);
  EXPECT_GT(gaps, 0);
  EXPECT_GT(truncated, 0);
  EXPECT_GT(deleted, 0);
}

// 512 as created by default, a small block, and one that is not a multiple
// of 512 (its padding must stop at the end of the memo's last block).
INSTANTIATE_TEST_SUITE_P(BlockSizes, MemoModelTest, ::testing::Values(512u, 64u, 600u));

}  // namespace
}  // namespace tarvex::test
