// Internal to the memo files: block arithmetic and the block-level steps that
// the memo operations share (block headers, data with padding, the free chain).
//
// Every byte position in a memo file is computed in 64 bits and refused with
// 8316 (position out of range) when it, or the end of a transfer starting
// there, does not fit the 32-bit offsets of the file services: the engine does
// not provide for memo files beyond 4 GiB, and a damaged memo number or length
// must never wrap around onto another memo.
#pragma once

#include <cstdint>

#include "memo/memo_file.h"

namespace tarvex {

// Block size from the header image. 8703 when below 24.
[[nodiscard]] int32_t memo_block_size(const MemoState* memo, uint32_t* block_size);

// Position of byte `within` of block `block`, checked so that `count` bytes
// from there stay below 4 GiB. 8316 otherwise.
[[nodiscard]] int32_t memo_position(uint32_t block, uint32_t block_size, uint64_t within,
                                    uint64_t count, uint32_t* position);

// Number of blocks that `bytes` bytes occupy (at least one).
uint64_t memo_blocks_for(uint64_t bytes, uint32_t block_size);

// Reads the 8-byte header of block `block` and keeps it in the block cache of
// `memo`. Statuses: 8708 block 0, 8703, 8316, 38 when fewer than 8 bytes
// came back (the block lies beyond the end of the file), read statuses.
// `got`, when given: the bytes that came back, also on 38.
[[nodiscard]] int32_t memo_read_block_header(MemoState* memo, uint32_t block, uint32_t* word0,
                                             uint32_t* stored_length, uint32_t* got = nullptr);

// As above, for a block that must start a memo: 8704 when its marker is not
// 0x0008FFFF or its stored length is below the 8 header bytes.
[[nodiscard]] int32_t memo_read_memo_header(MemoState* memo, uint32_t block,
                                            uint32_t* stored_length);

// Writes `count` bytes at byte `within` of the memo starting at `block`
// (within counts the memo's 8 header bytes); with `pad`, the zero padding that
// follows the end of a new or grown memo comes after them. 8316, write
// statuses.
[[nodiscard]] int32_t memo_write_data(MemoState* memo, uint32_t block, uint32_t within,
                                      const void* data, uint32_t count, bool pad);

// Writes a memo block header (marker, stored length) at `block`.
[[nodiscard]] int32_t memo_write_block_header(MemoState* memo, uint32_t block,
                                              uint32_t stored_length);

// Writes a free block header (next element, stored length) at `block`.
[[nodiscard]] int32_t memo_write_free_header(MemoState* memo, uint32_t block, uint32_t next,
                                             uint32_t stored_length);

// Writes a whole new memo at `block`: its block header (marker, count + 8),
// the data and the padding. 8316, write statuses.
[[nodiscard]] int32_t memo_write_memo(MemoState* memo, uint32_t block, const void* data,
                                      uint32_t count);

// Size of the memo file in *bytes. Leaves the file positioned at its end
// (every transfer positions the file first). Seek statuses.
[[nodiscard]] int32_t memo_file_end(MemoState* memo, uint32_t* bytes);

// A place for a memo of `stored_length` bytes found by first fit over the
// free chain; `previous` 0 means the chain's head in the header image.
struct MemoFit {
  uint32_t block;
  uint32_t previous;
  uint32_t next;        // successor to link in place of `block`
  uint32_t run_length;  // the run's stored length word (a run inside the file)
  bool at_end;          // the memo goes at the end of the file
};

// Walks the free chain for the first run whose size less 8 holds
// stored_length - 8 bytes, or the end of the file. Reads only. Statuses: 8708
// a zero link, 8707 a link to a memo block, a chain longer than the file
// has blocks (it loops), a run that would hold the element before it or its
// own link (runs that overlap), whose blocks past the first hold the start
// of a memo (a run reaching over a live memo), or that starts inside a memo
// beginning up to 16 KB before it, 8703, 8316, read statuses.
[[nodiscard]] int32_t memo_find_fit(MemoState* memo, uint32_t stored_length, MemoFit* fit);

// Puts back what a failed write of a new memo may have changed at `fit`: the
// file is cut at the memo's first block when it was to go at the end (so
// that the chain's end does not lead into a part-written memo), otherwise the
// run's free-block header is written again. Statuses: 8703, 8316, seek and
// write statuses.
[[nodiscard]] int32_t memo_restore_fit(MemoState* memo, const MemoFit& fit);

// Takes the run of `fit` out of the chain: header image or the first word of
// block fit.previous. Marks the header image changed. 8316, write statuses.
[[nodiscard]] int32_t memo_unlink(MemoState* memo, const MemoFit& fit);

// Pushes the run starting at `block` (whose header was checked) at the head
// of the free chain, its stored length unchanged. Marks the header changed.
[[nodiscard]] int32_t memo_push_free(MemoState* memo, uint32_t block);

// Sets the run starting at `block` aside to be freed at the next header
// write. When kMemoPendingFrees runs already wait, the oldest is freed now.
// Statuses of memo_push_free (the run is then not set aside).
[[nodiscard]] int32_t memo_defer_free(MemoState* memo, uint32_t block);

// Frees every run set aside, oldest first. Statuses of memo_push_free (the
// runs not yet freed stay set aside).
[[nodiscard]] int32_t memo_free_pending(MemoState* memo);

// Rebuilds the free chain of a memo file from the memos still in use: `refs`
// holds the memo numbers the data file's records name (`count` of them, any
// order, repeats and numbers that start no memo allowed; sorted in place).
// Every gap between the memos they name becomes a free run, the chain ends
// just past the last of them, and the file is cut there. The header image
// changes (header write pending); memos set aside to be freed are dropped,
// the rebuild having found what is free. Statuses: 8703, 8316, read, write
// and seek statuses.
[[nodiscard]] int32_t memo_rebuild_chain(MemoState* memo, uint32_t* refs, uint32_t count);

}  // namespace tarvex
