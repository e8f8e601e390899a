/*
 * Computes CRC-32C continued from an earlier value. crc32c inverts the running value, feeds the
 * bytes through the SSE4.2 crc32 instruction on x86-64 processors that report it, or else through
 * a 256-entry table built at compile time, then inverts again. Because both paths share the
 * inversions, feeding a result back as `crc` continues one checksum over data split into pieces.
 */
#include "platform/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tarvex {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

// Each entry is the byte value i run through eight rounds of shifting right and folding in the
// polynomial when the low bit was set.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? kPolynomial : 0);
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

uint32_t crc32c_table(uint32_t crc, const uint8_t* bytes, size_t length) {
  // One byte per step: the low byte of crc XOR the input byte picks the entry, which is XORed with
  // the remaining 24 bits.
  for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t crc, const uint8_t* bytes,
                                                        size_t length) {
  uint64_t value = crc;
  // Eight bytes per instruction, loaded with memcpy so unaligned data is read correctly; the
  // remaining 0 to 7 bytes go one at a time.
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    value = _mm_crc32_u64(value, word);
    bytes += 8;
    length -= 8;
  }
  uint32_t rest = static_cast<uint32_t>(value);
  while (length-- > 0) rest = _mm_crc32_u8(rest, *bytes++);
  return rest;
}

bool hardware() {
  // Probed once and kept in a function-local static.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
  return has;
}
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  crc = hardware() ? crc32c_sse42(crc, bytes, length) : crc32c_table(crc, bytes, length);
#else
  crc = crc32c_table(crc, bytes, length);
#endif
  return ~crc;
}

}  // namespace tarvex
