// The index subsystem's built-in routines in their public call form, as
// INIT_XB puts them into system variables 1-6, 20 and 21, and their internal
// forms, which also receive what the public form would have to look up.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

struct DataControlBlock;

// Compare routine for sort ids 1-6 (TxCompareFn). Looks the handle up to find
// the sort id and the block; an unknown handle compares bytes.
intptr_t builtin_compare_routine(const void* key1, const void* key2, uint32_t length,
                                 int32_t index_handle);
// The same with the sort id and block given (icb may be null: bytes, and
// 64 bytes of 0xFF as high key). Both keys 0: the address of the high key.
intptr_t builtin_compare(uint32_t sort_id, const IndexControlBlock* icb, const uint8_t* key1,
                         const uint8_t* key2, uint32_t length);

// Key-build routine (TxKeyBuildFn) and its form with the block already found.
int32_t builtin_key_build_routine(int32_t index_handle, const void* record, void* key,
                                  uint32_t* key_length, uint32_t* key_flags);
[[nodiscard]] int32_t builtin_build_key(const IndexControlBlock* icb, const uint8_t* record,
                                        uint8_t* key, uint32_t* key_length, uint32_t* key_flags);

// Key-expression compiler (TxKeyCompileFn): data control block, index
// control block or creation image, key length out.
int32_t builtin_key_compile_routine(void* data_control_block, void* index_control_block,
                                    uint32_t* key_length);

}  // namespace tarvex
