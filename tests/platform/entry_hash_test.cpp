// The entry hash gives XXH3's own values whichever vector unit computes it:
// an area written on a processor with AVX2 must replay on one without.
#include "platform/entry_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>  // this file's own build: SSE2 on x86-64

namespace tarvex::test {
namespace {

TEST(EntryHashTest, EveryLengthHashesToPortableXxh3) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(4200);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  const bool avx2 = __builtin_cpu_supports("avx2");
  // Every length up to past two XXH3 stripes blocks, at offsets that leave
  // the input unaligned.
  for (size_t length = 0; length <= 4100; ++length) {
    const uint8_t* input = bytes.data() + length % 61;
    const uint64_t portable = XXH3_64bits(input, length);
    ASSERT_EQ(portable, builtin::entry_hash(input, length)) << length;
    if (avx2) {
      ASSERT_EQ(portable, builtin::entry_hash_avx2(input, length)) << length;
    }
  }
  EXPECT_EQ(XXH3_64bits_withSeed(bytes.data(), 24, 99),
            builtin::entry_hash_with_seed(bytes.data(), 24, 99));
}

}  // namespace
}  // namespace tarvex::test
