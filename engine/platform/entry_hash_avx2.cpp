// XXH3 with AVX2, for processors that have it (see entry_hash.h). This file
// alone is compiled with -mavx2 (CMakeLists.txt); nothing else in it may run
// on a processor without AVX2, so it holds the one function.
#include "platform/entry_hash.h"

#define XXH_INLINE_ALL
#if defined(__AVX2__)
#define XXH_VECTOR XXH_AVX2
#endif
#include <xxhash.h>

namespace tarvex::builtin {

uint64_t entry_hash_avx2(const void* bytes, size_t length) { return XXH3_64bits(bytes, length); }

}  // namespace tarvex::builtin
