// Rebuilding the free chain of a memo file from the memos in use, for the
// recovery of a file whose writer died before its memo header reached the
// file (see memo_blocks.h). The chain found on disk is not trusted at all:
// it may lead into memos allocated after the header was last written.
#include <algorithm>

#include "memo/dbt_format.h"
#include "memo/memo_blocks.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kSeekStart = 0;

// The free runs of the new chain, written as they become known: a run's
// header needs the element after it, so each is written once the next one
// (or the chain's end) is found.
struct ChainWriter {
  MemoState* memo;
  uint32_t block_size;
  uint32_t head = 0;         // first element; 0 until one is known
  uint32_t open_run = 0;     // run waiting for its successor; 0 none
  uint32_t open_blocks = 0;  // its length in blocks

  int32_t add(uint32_t block, uint32_t blocks) {
    if (int32_t status = clear_dead_memos(block, blocks)) return status;
    if (int32_t status = link_to(block)) return status;
    open_run = block;
    open_blocks = blocks;
    return TX_OK;
  }
  // Ends the chain at `block` (the chain's last element, where memos append).
  int32_t finish(uint32_t block) { return link_to(block); }

 private:
  // A gap may hold memos no record names any more (a moved memo whose old
  // place was never freed, a memo whose record was never written): their
  // markers go, so that the run reads as free space, not as memos in use.
  int32_t clear_dead_memos(uint32_t block, uint32_t blocks) {
    constexpr uint8_t kNoMarker[4] = {};
    for (uint32_t b = block + 1; b < block + blocks; ++b) {
      uint32_t position = 0;
      if (int32_t status = memo_position(b, block_size, 0, 4, &position)) return status;
      uint8_t word[4];
      if (int32_t status = os::read_at(memo->handle, position, word, 4)) return status;
      if (dbt::load_u32le(word) != dbt::kMemoMarker) continue;
      if (int32_t status = os::write_at(memo->handle, position, kNoMarker, 4)) return status;
    }
    return TX_OK;
  }

  int32_t link_to(uint32_t block) {
    if (head == 0) head = block;
    if (open_run == 0) return TX_OK;
    return memo_write_free_header(memo, open_run, block, open_blocks * block_size);
  }
};

}  // namespace

int32_t memo_rebuild_chain(MemoState* memo, uint32_t* refs, uint32_t count) {
  uint32_t block_size = 0;
  if (int32_t status = memo_block_size(memo, &block_size)) return status;
  uint32_t file_bytes = 0;
  if (int32_t status = memo_file_end(memo, &file_bytes)) return status;
  std::sort(refs, refs + count);

  ChainWriter chain{memo, block_size};
  uint64_t used_end = 1;  // first block after the memos placed so far
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t block = refs[i];
    if (block < used_end) continue;  // a repeat, or a number inside a memo
    uint32_t stored_length = 0;
    const int32_t status = memo_read_memo_header(memo, block, &stored_length);
    if (status == TX_NOT_MEMO_BLOCK || status == TX_SHORT_READ || status == TX_POSITION_RANGE) {
      continue;  // names no memo: nothing there to keep
    }
    if (status != TX_OK) return status;
    if (uint64_t{block} * block_size + stored_length > file_bytes) continue;
    if (block > used_end) {
      if (int32_t s = chain.add(uint32_t(used_end), uint32_t(block - used_end))) return s;
    }
    used_end = block + memo_blocks_for(stored_length, block_size);
  }
  if (int32_t status = chain.finish(uint32_t(used_end))) return status;

  // Whatever lies past the last memo in use is no one's: the file ends there,
  // so that the chain's last element reads back short.
  const uint64_t end = used_end * block_size;
  if (file_bytes > end) {
    if (int32_t status = os::seek(memo->handle, kSeekStart, uint32_t(end))) return status;
    const uint8_t none = 0;  // a zero-byte write sets the end of the file
    if (int32_t status = os::write(memo->handle, &none, 0)) return status;
  }
  dbt::store_u32le(memo->header + dbt::kHeaderNextFree, chain.head);
  memo->flags |= kMemoHeaderChangedFlag;
  memo->pending_count = 0;
  memo->last_block = 0;
  return TX_OK;
}

}  // namespace tarvex
