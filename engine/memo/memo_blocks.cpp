// Block-level steps of the memo operations; see memo_blocks.h and the format
// in dbt_format.h.
#include "memo/memo_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "memo/dbt_format.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint64_t kFileLimit = uint64_t{1} << 32;
constexpr uint8_t kZeros[dbt::kPadUnit] = {};
// Transfers up to this size are gathered into one write.
constexpr uint64_t kGatherSize = 4096;
constexpr uint32_t kSeekStart = 0;
constexpr uint32_t kSeekEnd = 2;
// Free-chain elements walked before the walk is bounded by the file's size.
constexpr uint64_t kFreeWalkUnchecked = 64;

// Zero bytes that follow a memo ending at byte `end` (header included): up to
// the next multiple of min(block size, 512) from the memo's first block, and
// never past the end of the memo's last block, so that a block size that is
// not a multiple of 512 cannot pad over the block that follows.
uint32_t padding_after(uint64_t end, uint32_t block_size) {
  const uint32_t r = static_cast<uint32_t>(end % block_size);
  if ((r & (dbt::kPadUnit - 1)) == 0) return 0;
  const uint32_t unit = std::min(block_size, dbt::kPadUnit);
  const uint32_t pad = unit - (r & (dbt::kPadUnit - 1));
  return std::min(pad, block_size - r);
}

// True when `other` is one of the `blocks` blocks from `block` on. A run taken
// for a memo may hold neither the chain element before it nor, past its first
// block, the block its link leads to: sound runs never overlap, and in a
// damaged chain the unlink would write over the new memo, or a later add
// would take memo data for a link and hand the memo's blocks out again. (A
// link to the run's own first block is harmless: that block gets the memo
// marker, and a later walk refuses it with 8707.)
bool inside_run(uint32_t block, uint64_t blocks, uint32_t other) {
  return other >= block && other - block < blocks;
}

// Bytes read at a time while blocks of a free run are searched for memos.
constexpr uint32_t kScanBytes = 16384;

// Looks for a memo marker at the start of blocks first..end-1, the blocks a
// new memo would take past the first block of a free run. A sound run holds
// none: a marker there is a live memo the chain's run length reaches over
// (a damaged length), and taking the run would write over that memo. Blocks
// past the end of the file hold nothing. 8707 when one is found, 8316, read
// statuses.
int32_t check_run_holds_no_memo(MemoState* memo, uint32_t block_size, uint32_t first,
                                uint64_t end) {
  uint8_t bytes[kScanBytes];
  const uint64_t per_read = std::max<uint64_t>(1, kScanBytes / block_size);
  for (uint64_t block = first; block < end;) {
    if (block > UINT32_MAX) return TX_POSITION_RANGE;
    const uint64_t blocks = std::min(per_read, end - block);
    const uint32_t want = static_cast<uint32_t>((blocks - 1) * block_size + dbt::kBlockHeaderSize);
    uint32_t position = 0;
    if (int32_t status =
            memo_position(static_cast<uint32_t>(block), block_size, 0, want, &position)) {
      return status;
    }
    uint32_t got = 0;
    if (int32_t status = os::read_at(memo->handle, position, bytes, want, &got)) return status;
    for (uint64_t i = 0; i < blocks && i * block_size + 4 <= got; ++i) {
      if (dbt::load_u32le(bytes + i * block_size) == dbt::kMemoMarker) {
        return TX_MEMO_CHAIN_IN_USE;
      }
    }
    if (got < want) return TX_OK;  // the rest lies past the end of the file
    block += blocks;
  }
  return TX_OK;
}

// Looks back from free run `block` for the memo marker of a live memo whose
// stored length reaches into the run: a chain link that points into the
// middle of a memo. The look goes back as far as one read of kScanBytes
// reaches (a longer memo starting further back is not seen). 8707 when one
// is found, 8316, read statuses.
int32_t check_run_starts_outside_memo(MemoState* memo, uint32_t block_size, uint32_t block) {
  const uint32_t back =
      std::min<uint32_t>(block - 1, std::max<uint32_t>(1, kScanBytes / block_size));
  if (back == 0) return TX_OK;
  uint8_t bytes[kScanBytes];
  const uint32_t first = block - back;
  const uint32_t want = (back - 1) * block_size + dbt::kBlockHeaderSize;
  uint32_t position = 0;
  if (int32_t status = memo_position(first, block_size, 0, want, &position)) return status;
  if (int32_t status = os::read_at(memo->handle, position, bytes, want)) return status;
  for (uint32_t i = 0; i < back; ++i) {
    const uint8_t* head = bytes + uint64_t{i} * block_size;
    if (dbt::load_u32le(head + dbt::kBlockWord0) != dbt::kMemoMarker) continue;
    const uint64_t blocks =
        memo_blocks_for(dbt::load_u32le(head + dbt::kBlockStoredLength), block_size);
    if (first + i + blocks > block) return TX_MEMO_CHAIN_IN_USE;
  }
  return TX_OK;
}

// The chain element before a run taken gets the run's link when the run is
// unlinked. An element that a damaged chain placed inside a live memo would
// have that word written into the memo's data. 0 is the header's own link.
int32_t check_link_outside_memo(MemoState* memo, uint32_t block_size, uint32_t previous) {
  if (previous == 0) return TX_OK;
  return check_run_starts_outside_memo(memo, block_size, previous);
}

uint32_t next_free_in_header(const MemoState* memo) {
  return dbt::load_u32le(memo->header + dbt::kHeaderNextFree);
}

void set_next_free_in_header(MemoState* memo, uint32_t block) {
  dbt::store_u32le(memo->header + dbt::kHeaderNextFree, block);
  memo->flags |= kMemoHeaderChangedFlag;
}

// Writes one 32-bit word at byte `within` of block `block`.
int32_t write_word(MemoState* memo, uint32_t block, uint32_t within, uint32_t value) {
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint32_t position = 0;
  if (int32_t status = memo_position(block, block_size, within, 4, &position)) return status;
  uint8_t bytes[4];
  dbt::store_u32le(bytes, value);
  return os::write_at(memo->handle, position, bytes, 4);
}

void memo_block_header(uint8_t* head, uint32_t stored_length) {
  dbt::store_u32le(head + dbt::kBlockWord0, dbt::kMemoMarker);
  dbt::store_u32le(head + dbt::kBlockStoredLength, stored_length);
}

// Writes, from byte `within` of the memo at `block`: the 8 bytes of `head`
// (when given), `count` bytes of data, then with `pad` the padding that ends
// a new or grown memo. One seek; pieces that fit together are gathered into
// a single write.
int32_t write_pieces(MemoState* memo, uint32_t block, uint32_t within, const uint8_t* head,
                     const void* data, uint32_t count, bool pad) {
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  const uint32_t head_size = head != nullptr ? dbt::kBlockHeaderSize : 0;
  const uint64_t end = uint64_t{within} + head_size + count;
  const uint32_t padding = pad ? padding_after(end, block_size) : 0;
  const uint64_t total = uint64_t{head_size} + count + padding;
  uint32_t position = 0;
  if (int32_t status = memo_position(block, block_size, within, total, &position)) return status;
  if (int32_t status = os::seek(memo->handle, kSeekStart, position)) return status;
  if (total <= kGatherSize) {
    uint8_t gathered[kGatherSize];
    if (head_size > 0) std::memcpy(gathered, head, head_size);
    if (count > 0) std::memcpy(gathered + head_size, data, count);
    std::memset(gathered + head_size + count, 0, padding);
    return os::write(memo->handle, gathered, static_cast<uint32_t>(total));
  }
  if (head_size > 0) {
    if (int32_t status = os::write(memo->handle, head, head_size)) return status;
  }
  if (count > 0) {
    if (int32_t status = os::write(memo->handle, data, count)) return status;
  }
  if (padding > 0) return os::write(memo->handle, kZeros, padding);
  return TX_OK;
}

}  // namespace

int32_t memo_block_size(const MemoState* memo, uint32_t* block_size) {
  *block_size = dbt::load_u32le(memo->header + dbt::kHeaderBlockSize);
  return *block_size < dbt::kMinBlockSize ? TX_MEMO_BLOCK_SIZE : TX_OK;
}

int32_t memo_position(uint32_t block, uint32_t block_size, uint64_t within, uint64_t count,
                      uint32_t* position) {
  const uint64_t start = uint64_t{block} * block_size + within;
  // The end must stay below 4 GiB too: a file of exactly 4 GiB has a size the
  // 32-bit file services cannot report.
  if (start >= kFileLimit || count >= kFileLimit - start) return TX_POSITION_RANGE;
  *position = static_cast<uint32_t>(start);
  return TX_OK;
}

uint64_t memo_blocks_for(uint64_t bytes, uint32_t block_size) {
  return bytes == 0 ? 1 : (bytes + block_size - 1) / block_size;
}

int32_t memo_read_block_header(MemoState* memo, uint32_t block, uint32_t* word0,
                               uint32_t* stored_length, uint32_t* got) {
  if (block == 0) return TX_MEMO_BLOCK_ZERO;
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint32_t position = 0;
  if (int32_t status = memo_position(block, block_size, 0, dbt::kBlockHeaderSize, &position)) {
    return status;
  }
  uint8_t bytes[dbt::kBlockHeaderSize];
  uint32_t read = 0;
  if (int32_t status = os::read_at(memo->handle, position, bytes, sizeof bytes, &read)) {
    return status;
  }
  if (got != nullptr) *got = read;
  if (read < sizeof bytes) return TX_SHORT_READ;
  *word0 = dbt::load_u32le(bytes + dbt::kBlockWord0);
  *stored_length = dbt::load_u32le(bytes + dbt::kBlockStoredLength);
  memo->last_block = block;
  memo->last_block_word0 = *word0;
  memo->last_block_length = *stored_length;
  return TX_OK;
}

int32_t memo_read_memo_header(MemoState* memo, uint32_t block, uint32_t* stored_length) {
  uint32_t marker = 0;
  if (int32_t status = memo_read_block_header(memo, block, &marker, stored_length)) return status;
  // A stored length below the header's own 8 bytes cannot describe a memo.
  if (marker != dbt::kMemoMarker || *stored_length < dbt::kBlockHeaderSize) {
    return TX_NOT_MEMO_BLOCK;
  }
  return TX_OK;
}

int32_t memo_write_data(MemoState* memo, uint32_t block, uint32_t within, const void* data,
                        uint32_t count, bool pad) {
  return write_pieces(memo, block, within, nullptr, data, count, pad);
}

int32_t memo_write_block_header(MemoState* memo, uint32_t block, uint32_t stored_length) {
  uint8_t head[dbt::kBlockHeaderSize];
  memo_block_header(head, stored_length);
  return write_pieces(memo, block, 0, head, nullptr, 0, false);
}

int32_t memo_write_free_header(MemoState* memo, uint32_t block, uint32_t next,
                               uint32_t stored_length) {
  uint8_t head[dbt::kBlockHeaderSize];
  dbt::store_u32le(head + dbt::kBlockWord0, next);
  dbt::store_u32le(head + dbt::kBlockStoredLength, stored_length);
  return write_pieces(memo, block, 0, head, nullptr, 0, false);
}

int32_t memo_write_memo(MemoState* memo, uint32_t block, const void* data, uint32_t count) {
  uint8_t head[dbt::kBlockHeaderSize];
  memo_block_header(head, count + dbt::kBlockHeaderSize);
  return write_pieces(memo, block, 0, head, data, count, true);
}

int32_t memo_file_end(MemoState* memo, uint32_t* bytes) {
  return os::seek(memo->handle, kSeekEnd, 0, bytes);
}

int32_t memo_find_fit(MemoState* memo, uint32_t stored_length, MemoFit* fit) {
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  // Each element of a sound chain but the last starts a distinct block inside
  // the file, so a walk longer than the file has blocks can only be a chain
  // that loops. Short walks never need the bound, so the file size is asked
  // for only once a walk gets long.
  const uint64_t blocks = memo_blocks_for(stored_length, block_size);
  uint64_t most_elements = kFreeWalkUnchecked;
  uint32_t previous = 0;
  uint32_t current = next_free_in_header(memo);
  for (uint64_t visited = 0;; ++visited) {
    if (visited == kFreeWalkUnchecked) {
      uint32_t file_bytes = 0;
      if (int32_t status = memo_file_end(memo, &file_bytes)) return status;
      most_elements = std::max(memo_blocks_for(file_bytes, block_size) + 1, kFreeWalkUnchecked);
    }
    if (visited > most_elements) return TX_MEMO_CHAIN_IN_USE;
    if (current == 0) return TX_MEMO_BLOCK_ZERO;
    uint32_t next = 0, run_length = 0, got = 0;
    const int32_t status = memo_read_block_header(memo, current, &next, &run_length, &got);
    if (status == TX_SHORT_READ) {
      // The end of the file: append here.
      const uint64_t after = current + blocks;
      if (after >= kFileLimit) return TX_POSITION_RANGE;
      if (inside_run(current, blocks, previous)) return TX_MEMO_CHAIN_IN_USE;
      // Bytes of this block already in the file can only be the end of a
      // memo that reaches into it.
      if (got > 0) {
        if (int32_t scan = check_run_starts_outside_memo(memo, block_size, current)) return scan;
      }
      if (int32_t scan = check_link_outside_memo(memo, block_size, previous)) return scan;
      *fit = {current, previous, static_cast<uint32_t>(after), 0, true};
      return TX_OK;
    }
    if (status != TX_OK) return status;
    if (next == dbt::kMemoMarker) return TX_MEMO_CHAIN_IN_USE;
    if (next == 0) return TX_MEMO_BLOCK_ZERO;
    const uint64_t run_bytes = memo_blocks_for(run_length, block_size) * block_size;
    if (run_bytes >= stored_length) {
      if (inside_run(current, blocks, previous) || inside_run(current + 1, blocks - 1, next)) {
        return TX_MEMO_CHAIN_IN_USE;
      }
      if (int32_t scan = check_run_holds_no_memo(memo, block_size, current + 1, current + blocks)) {
        return scan;
      }
      if (int32_t scan = check_run_starts_outside_memo(memo, block_size, current)) return scan;
      if (int32_t scan = check_link_outside_memo(memo, block_size, previous)) return scan;
      *fit = {current, previous, next, run_length, false};
      return TX_OK;
    }
    previous = current;
    current = next;
  }
}

int32_t memo_restore_fit(MemoState* memo, const MemoFit& fit) {
  if (!fit.at_end) return memo_write_free_header(memo, fit.block, fit.next, fit.run_length);
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint32_t position = 0, end = 0;
  if (int32_t status = memo_position(fit.block, block_size, 0, 0, &position)) return status;
  if (int32_t status = memo_file_end(memo, &end)) return status;
  if (end <= position) return TX_OK;  // nothing of the memo reached the file
  if (int32_t status = os::seek(memo->handle, kSeekStart, position)) return status;
  return os::write(memo->handle, kZeros, 0);  // a zero-byte write sets the end
}

int32_t memo_unlink(MemoState* memo, const MemoFit& fit) {
  if (fit.previous == 0) {
    set_next_free_in_header(memo, fit.next);
    return TX_OK;
  }
  if (int32_t status = write_word(memo, fit.previous, dbt::kBlockWord0, fit.next)) return status;
  // The chain on disk changed; the header write is what makes it durable.
  memo->flags |= kMemoHeaderChangedFlag;
  return TX_OK;
}

int32_t memo_push_free(MemoState* memo, uint32_t block) {
  if (int32_t status = write_word(memo, block, dbt::kBlockWord0, next_free_in_header(memo))) {
    return status;
  }
  set_next_free_in_header(memo, block);
  return TX_OK;
}

int32_t memo_defer_free(MemoState* memo, uint32_t block) {
  if (memo->pending_count == kMemoPendingFrees) {
    if (int32_t status = memo_push_free(memo, memo->pending_free[0])) return status;
    std::memmove(memo->pending_free, memo->pending_free + 1,
                 (kMemoPendingFrees - 1) * sizeof memo->pending_free[0]);
    --memo->pending_count;
  }
  memo->pending_free[memo->pending_count++] = block;
  return TX_OK;
}

int32_t memo_free_pending(MemoState* memo) {
  uint32_t freed = 0;
  int32_t status = TX_OK;
  while (freed < memo->pending_count && status == TX_OK) {
    status = memo_push_free(memo, memo->pending_free[freed]);
    if (status == TX_OK) ++freed;
  }
  memo->pending_count -= freed;
  std::memmove(memo->pending_free, memo->pending_free + freed,
               memo->pending_count * sizeof memo->pending_free[0]);
  return status;
}

}  // namespace tarvex
