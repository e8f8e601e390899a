// Internal to the memo files: the memo operations on an open memo file, given
// its state. The CallGate operations (memo_ops.cpp) find the data file and
// check that its memo file is open, then call these; tests call them directly.
//
// Every entry reads and writes only the memo file and the state it is given.
// Statuses shared by all of them: 8703 block size below 24; 8316 a position
// that does not fit in 32 bits; 38 a block beyond the end of the file; the
// file services' statuses. Size, update and delete also refuse with 38 a
// memo whose stored length runs past the end of the file (damage that they
// would otherwise hand on to the caller or to the free chain).
#pragma once

#include <cstdint>

#include "memo/memo_file.h"

namespace tarvex {

// Data length of memo `number` in *length. 8706 number 0; 8704 not a memo
// block.
[[nodiscard]] int32_t memo_get_size(MemoState* memo, uint32_t number, uint32_t* length);

// Reads up to *count bytes from `offset` of memo `number` into `buffer`;
// *count gets the bytes delivered (fewer when the memo, or the file, ends
// sooner). 8706 number 0 and 8705 offset at or past the data length, both
// with *count 0; 8312 buffer null.
[[nodiscard]] int32_t memo_get(MemoState* memo, uint32_t number, uint32_t offset, void* buffer,
                               uint32_t* count);

// Stores `count` bytes as a new memo in the first free run that holds them,
// else at the end of the file; its number in *number. Marks the header
// changed. 8709 count 0; 8312 data null; 8707 the free chain leads to a memo
// block or loops; 8708 a zero link in the free chain. A failed write puts the
// run's free header back, or cuts off what reached the end of the file, so
// that later adds still find the chain (a full disk no longer leaves a
// part-written memo that every later add refuses with 8707).
[[nodiscard]] int32_t memo_add(MemoState* memo, const void* data, uint32_t count, uint32_t* number);

// Writes `count` bytes at `offset` of memo *number: in place, grown in place,
// or moved to a new place (then *number changes and the old memo is freed).
// With `data` null the memo is truncated to `count` bytes instead, and blocks
// it no longer needs are freed. Marks the header changed. 8709 count 0; 8706
// number 0; 8704 not a memo block; 8710 truncation not shorter; when moving,
// the statuses of memo_add, and 8707 when the free run found overlaps the
// memo itself (a damaged chain). A failed move leaves the old memo intact.
[[nodiscard]] int32_t memo_update(MemoState* memo, uint32_t* number, uint32_t offset,
                                  const void* data, uint32_t count);

// Frees memo `number`: its run goes to the head of the free chain. Marks the
// header changed. 8708 number 0; 8704 not a memo block.
[[nodiscard]] int32_t memo_delete(MemoState* memo, uint32_t number);

}  // namespace tarvex
