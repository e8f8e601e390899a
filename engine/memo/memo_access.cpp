// The memo operations on an open memo file (see memo_access.h; the format is
// in dbt_format.h).
//
// Where a memo goes: ADD takes the first run of the free chain whose size
// less 8 holds the data, else appends at the chain's last element (the end
// of the file). A reused run is taken whole; only ceil(stored length / block
// size) blocks of it return to the chain when the memo is freed.
//
// How UPDATE writes, with e the end of the write counted from the memo's
// first byte (its 8 header bytes included) and s the stored length:
//   e <= s            in place, nothing else changes;
//   e <= allocated    (s not a multiple of the block size) grown in place:
//                     data, padding, then the new stored length;
//   otherwise         moved: a new memo of stored length e is allocated (block
//                     header only), the old data copied over, the new bytes
//                     written with padding; the old memo is freed at the next
//                     header write (close, flush, release of an exclusive
//                     lock), since the caller's record names it until then:
//                     a process killed in between leaves it readable.
// Writes are ordered so that a failure part-way never leaves a block both in
// a live memo and in the free chain: a new memo is linked out of the chain
// only after its header is on disk, a moved memo is freed only after its copy
// is complete, and a truncated memo gets its shorter length before its tail
// is freed. What a failure can leave behind is unreferenced blocks, never
// damage to a live memo.
#include "memo/memo_access.h"

#include <algorithm>
#include <cstring>

#include "memo/dbt_format.h"
#include "memo/memo_blocks.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kCopyPiece = 2048;  // a moved memo is copied in pieces of this size
constexpr uint64_t kMaxStoredLength = 0xFFFFFFFF;

// Copies `count` data bytes of memo `from` to memo `to`. 38 on a short read.
int32_t copy_data(MemoState* memo, uint32_t from, uint32_t to, uint32_t count) {
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint8_t piece[kCopyPiece];
  for (uint32_t done = 0; done < count;) {
    const uint32_t size = std::min(kCopyPiece, count - done);
    const uint64_t within = uint64_t{dbt::kBlockHeaderSize} + done;
    uint32_t source = 0;
    if (int32_t status = memo_position(from, block_size, within, size, &source)) return status;
    if (int32_t status = os::read_at(memo->handle, source, piece, size)) return status;
    if (int32_t status =
            memo_write_data(memo, to, static_cast<uint32_t>(within), piece, size, false)) {
      return status;
    }
    done += size;
  }
  return TX_OK;
}

// Writes `count` bytes at `offset` of memo `number` into a new place with a
// stored length of `end`, then frees the old memo. *moved gets the new number.
int32_t move_memo(MemoState* memo, uint32_t number, uint32_t stored_length, uint32_t offset,
                  const void* data, uint32_t count, uint32_t end, uint32_t* moved) {
  MemoFit fit{};
  if (int32_t status = memo_find_fit(memo, end, &fit)) return status;
  // A sound chain never hands out blocks of a live memo. A damaged run that
  // overlaps the memo being moved would have the move copy the memo over
  // itself, and the freeing of the old memo write into the new one.
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  const uint64_t new_end = uint64_t{fit.block} + memo_blocks_for(end, block_size);
  const uint64_t old_end = uint64_t{number} + memo_blocks_for(stored_length, block_size);
  if (fit.block < old_end && number < new_end) return TX_MEMO_CHAIN_IN_USE;
  if (int32_t status = memo_write_block_header(memo, fit.block, end)) return status;
  if (int32_t status = memo_unlink(memo, fit)) return status;
  if (int32_t status = copy_data(memo, number, fit.block, stored_length - dbt::kBlockHeaderSize)) {
    return status;
  }
  if (int32_t status =
          memo_write_data(memo, fit.block, dbt::kBlockHeaderSize + offset, data, count, true)) {
    return status;
  }
  // The record still names the old memo until the caller stores the new
  // number, so its blocks stay as they are until the next header write.
  if (int32_t status = memo_defer_free(memo, number)) return status;
  *moved = fit.block;
  return TX_OK;
}

// Cuts memo `number` (stored length `stored_length`) to `length` data bytes
// and frees the blocks it no longer needs.
int32_t truncate_memo(MemoState* memo, uint32_t number, uint32_t stored_length, uint32_t length) {
  if (length >= stored_length - dbt::kBlockHeaderSize) return TX_MEMO_NOT_SHORTER;
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  const uint32_t new_stored = length + dbt::kBlockHeaderSize;
  uint8_t bytes[4];
  dbt::store_u32le(bytes, new_stored);
  if (int32_t status =
          memo_write_data(memo, number, dbt::kBlockStoredLength, bytes, sizeof bytes, false)) {
    return status;
  }
  memo->flags |= kMemoHeaderChangedFlag;

  const uint64_t old_blocks = memo_blocks_for(stored_length, block_size);
  const uint64_t new_blocks = memo_blocks_for(new_stored, block_size);
  if (new_blocks == old_blocks) return TX_OK;
  // The tail becomes a run of its own, headed like a memo, and is freed.
  const uint32_t tail = number + static_cast<uint32_t>(new_blocks);
  const uint32_t tail_bytes = static_cast<uint32_t>((old_blocks - new_blocks) * block_size);
  if (int32_t status = memo_write_block_header(memo, tail, tail_bytes)) return status;
  return memo_push_free(memo, tail);
}

// Reads the header of memo `number` and checks that its stored length stays
// within the file. A length running past the end is damage: sizing a buffer
// by it, growing the memo over blocks that the free chain hands out as the
// end of the file, or freeing such a run would spread it. 38 then.
int32_t read_live_memo(MemoState* memo, uint32_t number, uint32_t* stored_length) {
  if (int32_t status = memo_read_memo_header(memo, number, stored_length)) return status;
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint32_t file_bytes = 0;
  if (int32_t status = memo_file_end(memo, &file_bytes)) return status;
  if (uint64_t{number} * block_size + *stored_length > file_bytes) return TX_SHORT_READ;
  return TX_OK;
}

}  // namespace

int32_t memo_get_size(MemoState* memo, uint32_t number, uint32_t* length) {
  if (number == 0) return TX_MEMO_NUMBER_ZERO;
  uint32_t stored_length = 0;
  if (int32_t status = read_live_memo(memo, number, &stored_length)) return status;
  *length = stored_length - dbt::kBlockHeaderSize;
  return TX_OK;
}

int32_t memo_get(MemoState* memo, uint32_t number, uint32_t offset, void* buffer, uint32_t* count) {
  if (number == 0) {
    *count = 0;
    return TX_MEMO_NUMBER_ZERO;
  }
  if (buffer == nullptr) return TX_NO_MEMO_BUFFER;
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;

  // The memo's start in one transfer, which serves short memos on its own.
  uint8_t first[dbt::kPadUnit];
  const uint32_t first_size = std::min(block_size, dbt::kPadUnit);
  uint32_t position = 0;
  if (int32_t status = memo_position(number, block_size, 0, first_size, &position)) return status;
  uint32_t got = 0;
  if (int32_t status = os::read_at(memo->handle, position, first, first_size, &got)) {
    return status;
  }
  if (got < dbt::kBlockHeaderSize) return TX_SHORT_READ;

  // The marker is not checked here; the block cache is left as it is.
  const int64_t data_length =
      int64_t{dbt::load_u32le(first + dbt::kBlockStoredLength)} - dbt::kBlockHeaderSize;
  if (int64_t{offset} >= data_length) {
    *count = 0;
    return TX_MEMO_OFFSET;
  }
  const uint32_t wanted =
      static_cast<uint32_t>(std::min<int64_t>(*count, data_length - int64_t{offset}));
  const uint64_t end = uint64_t{offset} + wanted;
  if (end <= got - dbt::kBlockHeaderSize) {
    std::memcpy(buffer, first + dbt::kBlockHeaderSize + offset, wanted);
    *count = wanted;
    return TX_OK;
  }
  if (int32_t status = memo_position(number, block_size, uint64_t{dbt::kBlockHeaderSize} + offset,
                                     wanted, &position)) {
    return status;
  }
  // Past the end of the file the memo simply delivers fewer bytes.
  if (int32_t status = os::read_at(memo->handle, position, buffer, wanted, &got)) return status;
  *count = got;
  return TX_OK;
}

int32_t memo_add(MemoState* memo, const void* data, uint32_t count, uint32_t* number) {
  if (count == 0) return TX_MEMO_LENGTH_ZERO;
  if (data == nullptr) return TX_NO_MEMO_BUFFER;
  const uint64_t stored_length = uint64_t{count} + dbt::kBlockHeaderSize;
  if (stored_length > kMaxStoredLength) return TX_POSITION_RANGE;
  MemoFit fit{};
  if (int32_t status = memo_find_fit(memo, static_cast<uint32_t>(stored_length), &fit)) {
    return status;
  }
  if (int32_t status = memo_write_memo(memo, fit.block, data, count)) {
    (void)memo_restore_fit(memo, fit);  // the write's failure is the one reported
    return status;
  }
  if (int32_t status = memo_unlink(memo, fit)) return status;
  memo->flags |= kMemoHeaderChangedFlag;
  *number = fit.block;
  return TX_OK;
}

int32_t memo_update(MemoState* memo, uint32_t* number, uint32_t offset, const void* data,
                    uint32_t count) {
  if (count == 0) return TX_MEMO_LENGTH_ZERO;
  const uint32_t m = *number;
  if (m == 0) return TX_MEMO_NUMBER_ZERO;
  uint32_t stored_length = 0;
  if (int32_t status = read_live_memo(memo, m, &stored_length)) return status;
  if (data == nullptr) return truncate_memo(memo, m, stored_length, count);

  const uint64_t end = uint64_t{offset} + dbt::kBlockHeaderSize + count;
  if (end > kMaxStoredLength) return TX_POSITION_RANGE;
  const uint32_t within = dbt::kBlockHeaderSize + offset;
  if (end <= stored_length) {
    if (int32_t status = memo_write_data(memo, m, within, data, count, false)) return status;
    memo->flags |= kMemoHeaderChangedFlag;
    return TX_OK;
  }

  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  const uint64_t allocated = memo_blocks_for(stored_length, block_size) * block_size;
  if (stored_length % block_size != 0 && allocated >= end) {
    if (int32_t status = memo_write_data(memo, m, within, data, count, true)) return status;
    uint8_t bytes[4];
    dbt::store_u32le(bytes, static_cast<uint32_t>(end));
    if (int32_t status =
            memo_write_data(memo, m, dbt::kBlockStoredLength, bytes, sizeof bytes, false)) {
      return status;
    }
    memo->flags |= kMemoHeaderChangedFlag;
    return TX_OK;
  }

  uint32_t moved = 0;
  if (int32_t status = move_memo(memo, m, stored_length, offset, data, count,
                                 static_cast<uint32_t>(end), &moved)) {
    return status;
  }
  memo->flags |= kMemoHeaderChangedFlag;
  *number = moved;
  return TX_OK;
}

int32_t memo_delete(MemoState* memo, uint32_t number) {
  if (number == 0) return TX_MEMO_BLOCK_ZERO;
  uint32_t stored_length = 0;
  if (int32_t status = read_live_memo(memo, number, &stored_length)) return status;
  return memo_push_free(memo, number);
}

}  // namespace tarvex
