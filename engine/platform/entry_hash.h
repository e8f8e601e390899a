// XXH3 (64 bits) of a write-ahead entry's bytes. Long inputs are hashed with
// the widest vector unit the processor has: AVX2 where it is present, else
// SSE2. XXH3 gives the same value whichever unit computes it, so areas
// written on one kind of processor replay on another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::builtin {

uint64_t entry_hash(const void* bytes, size_t length);
uint64_t entry_hash_with_seed(const void* bytes, size_t length, uint64_t seed);

// The AVX2 build of entry_hash (entry_hash_avx2.cpp); only called where the
// processor has AVX2.
uint64_t entry_hash_avx2(const void* bytes, size_t length);

}  // namespace tarvex::builtin
