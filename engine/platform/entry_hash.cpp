#include "platform/entry_hash.h"

// Header only: the hash is compiled in, the library needs nothing at link time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarvex::builtin {
namespace {

// Below this length XXH3 works on scalars whatever the vector unit.
constexpr size_t kVectorLength = 241;

bool has_avx2() {
#if defined(__x86_64__) && !defined(__AVX2__)
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
#else
  return false;  // this build's own XXH3 already uses the widest unit it may
#endif
}

}  // namespace

uint64_t entry_hash(const void* bytes, size_t length) {
  if (length >= kVectorLength && has_avx2()) return entry_hash_avx2(bytes, length);
  return XXH3_64bits(bytes, length);
}

uint64_t entry_hash_with_seed(const void* bytes, size_t length, uint64_t seed) {
  return XXH3_64bits_withSeed(bytes, length, seed);
}

}  // namespace tarvex::builtin
