// Files and calls the input runners share: laying an input down as a file,
// and the fixed data file that index, memo and expression inputs are bound to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarvex/tarvex.h"

namespace tarvex::fuzz {

// Replaces `path` with `size` bytes of `data`. False when it cannot.
bool write_file(const std::string& path, const uint8_t* data, size_t size);
void remove_file(const std::string& path);

// The fixed table: NAME C(12), CITY C(10), AMOUNT N(8,2), WHEN D(8),
// CODE C(4), NOTE M(10); version 0x8B (with a memo file) or 0x03. Created in
// `path` when it does not exist yet. 0 or the creation's status.
int32_t ensure_fixed_table(const std::string& path, bool with_memo);
// A record of that table (deletion flag first), different for each `n`.
std::string fixed_record(uint32_t n);
constexpr uint32_t kFixedRecordLength = 1 + 12 + 10 + 8 + 8 + 4 + 10;

// OPEN_DATA_XB / OPEN_INDEX_XB in read-write mode; the status, handle out.
int32_t open_data(const std::string& path, int32_t* handle);
int32_t open_index(const std::string& path, int32_t data_handle, int32_t* handle);
// CLOSE_DATA_XB / CLOSE_INDEX_XB; the status.
int32_t close_data(int32_t handle);
int32_t close_index(int32_t handle);

// Ends the process with a message: a runner's own check found a fault.
[[noreturn]] void finding(const char* what, int32_t status, const char* detail = "");

}  // namespace tarvex::fuzz
