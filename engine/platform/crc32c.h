// CRC-32C (Castagnoli), continued from `crc` (0 to start): the SSE4.2
// instruction where the processor has it, a table otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex {

uint32_t crc32c(uint32_t crc, const void* data, size_t length);

}  // namespace tarvex
