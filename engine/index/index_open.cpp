// OPEN_INDEX_XB and CLOSE_INDEX_XB.
//
// Opening refuses damaged and foreign files before anything trusts them: the
// first 24 bytes decide whether this is an IX3 file at all (8521 an earlier
// format, 8522 anything else); the node size is checked before the block is
// sized by it (8534); after the whole header is read, the key length
// (8523), the keys per node (8522) and the part count (8545). When the index
// is bound to a data file, every key part must lie inside that file's
// records, or key building would read past the caller's record buffer: 8522.
// Nothing is registered until every check has passed. An index whose writer
// died before its header was flushed (byte 0x070 set, its writer not known
// to live: platform/writer_lock.h) opens with 8524, one whose table was packed
// since it was built with 8525: the handle is valid, and REINDEX_XB repairs it.
#include <cstring>

#include "core/engine_state.h"
#include "data/data_file.h"
#include "index/index_file.h"
#include "index/index_operations.h"
#include "index/node_cache.h"
#include "platform/services.h"
#include "platform/writer_lock.h"

namespace tarvex {

using namespace ix3;

namespace {

uint32_t open_service_mode(uint32_t mode) { return (mode | ((mode & 0xFFFF0000u) >> 8)) & 0x77F7u; }

// The first 24 bytes: an IX3 file? Node size in *node_size.
[[nodiscard]] int32_t probe(int32_t handle, uint32_t* node_size) {
  uint8_t first[kOpenProbeSize];
  if (int32_t status = os::read_at(handle, 0, first, kOpenProbeSize)) return status;
  const uint32_t signature = load_u32le(first + kOffSignature);
  if (first[0] == kOldFirstByte || signature == kOldSignature) return TX_OLD_INDEX_FORMAT;
  if (signature != kSignature) return TX_NOT_INDEX_FILE;
  *node_size = load_u32le(first + kOffNodeSize);
  return valid_node_size(*node_size) ? 0 : TX_BAD_NODE_SIZE;
}

// Reads the header into the block's image and checks it, and its binding to
// the data file when one is given.
[[nodiscard]] int32_t read_header(IndexControlBlock* icb, const DataControlBlock* dcb) {
  int32_t status = os::read_at(icb->handle, 0, icb->header, kHeaderSize);
  if (status == 0) status = check_index_header(icb->header, icb->node_size);
  if (status == 0 && dcb != nullptr) status = check_index_binding(icb->header, dcb);
  return status;
}

// Judges the mark of a header read without a lock. A writer that shares the
// file may clear its mark and let its writer byte go between that read and
// the question, and would be taken for dead: under a shared whole-file lock
// (such a writer holds the exclusive one while it works) the header is read
// again and judged. Refused: another process is at work and the mark is taken
// for its own; the lock codes judge it again when they re-read the header.
[[nodiscard]] int32_t judge_mark_at_open(IndexControlBlock* icb, const DataControlBlock* dcb) {
  if (icb->header[kOffUnclean] == kClean) {
    judge_index_mark(icb);
    return 0;
  }
  const int32_t locked = os::lock(icb->handle, TX_LOCK_SHARED, kWholeFileOffset, kWholeFileLength);
  if (locked != 0) {
    if (is_lock_conflict(locked)) icb->header[kOffUnclean] = kClean;
    judge_index_mark(icb);
    return 0;
  }
  const int32_t status = read_header(icb, dcb);
  if (status == 0) judge_index_mark(icb);
  (void)os::lock(icb->handle, TX_LOCK_UNLOCK, kWholeFileOffset, kWholeFileLength);
  return status;
}

// Reads and checks the header of an open file into a new block.
[[nodiscard]] int32_t load_block(int32_t handle, const OpenIndexPack* pack,
                                 const DataControlBlock* dcb, IndexControlBlock** out) {
  uint32_t node_size = 0;
  if (int32_t status = probe(handle, &node_size)) return status;
  // One allocation: the block, its node buffer, its node cache.
  void* memory = nullptr;
  const uint32_t size = uint32_t(sizeof(IndexControlBlock)) + node_size;
  if (int32_t status = os::allocate(size + node_cache_size(node_size), &memory)) return status;
  auto* icb = static_cast<IndexControlBlock*>(memory);
  icb->node = reinterpret_cast<uint8_t*>(icb + 1);
  icb->node_size = node_size;
  icb->cache = node_cache_place(static_cast<uint8_t*>(memory) + size, node_size);
  icb->handle = handle;
  const uint32_t max_path = platform_info().max_path;
  const uint32_t keep = max_path < uint32_t(kMaxFileName) ? max_path : uint32_t(kMaxFileName);
  std::strncpy(icb->head.file_name, pack->name, keep - 1);
  icb->head.per_kind = pack->data_handle;
  // Kept as given: bit 31 means something only to a data file's open.
  icb->head.open_mode = pack->mode;

  int32_t status = read_header(icb, dcb);
  if (status == 0) status = judge_mark_at_open(icb, dcb);
  if (status != 0) {
    (void)os::release(memory);  // the open's own failure is the one reported
    return status;
  }
  *out = icb;
  return 0;
}

}  // namespace

int32_t op_open_index_xb(void* pack_address) {
  auto* pack = static_cast<OpenIndexPack*>(pack_address);
  DataControlBlock* dcb = nullptr;
  if (pack->data_handle != -1) {
    if (int32_t status = find_data_file(pack->data_handle, &dcb)) return status;
  }
  int slot = 0;
  if (int32_t status = registry_reserve(&slot)) return status;
  if (pack->name == nullptr) return TX_NAME_TOO_LONG;
  int32_t handle = 0;
  if (int32_t status = os::open_file(pack->name, open_service_mode(pack->mode), &handle)) {
    return status;
  }
  IndexControlBlock* icb = nullptr;
  if (int32_t status = load_block(handle, pack, dcb, &icb)) {
    (void)os::close_file(handle);  // the open's failure wins
    return status;
  }
  registry_register(slot, handle, &icb->head);
  pack->handle = handle;
  // An index whose writer died, or whose table was packed since it was
  // built, stays open, so that REINDEX_XB can repair it, but is refused by
  // every key operation until then.
  if (int32_t status = index_usable(icb)) return status;
  return index_behind_table(icb);
}

int32_t op_close_index_xb(void* pack) {
  const int32_t handle = static_cast<const HandlePack*>(pack)->handle;
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(handle, &icb)) return status;
  if (operation_depth() > 1) return TX_OPERATION_RUNNING;  // from a callback: still in use
  return close_index_file(handle, kKeepOnFailure);
}

}  // namespace tarvex
