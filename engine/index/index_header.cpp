// The index header between memory and file: the checks that keep damaged
// headers out, the 112-byte flush, the re-read, and the close that writes a
// changed header back.
#include <cstring>

#include "data/data_file.h"
#include "index/index_file.h"
#include "platform/services.h"
#include "platform/writer_lock.h"

namespace tarvex {

using namespace ix3;

int32_t check_index_header(const uint8_t* header, uint32_t expected_node_size) {
  const uint32_t node_size = load_u32le(header + kOffNodeSize);
  const uint32_t length = load_u32le(header + kOffKeyLength);
  if (!valid_node_size(node_size)) return TX_BAD_NODE_SIZE;
  if (expected_node_size != 0 && node_size != expected_node_size) return TX_BAD_NODE_SIZE;
  if (length == 0 || length > kMaxKeyLength) return TX_BAD_KEY_LENGTH;
  if (load_u32le(header + kOffKeysPerNode) != keys_per_node(node_size, length)) {
    return kDamagedIndex;
  }
  if (load_u32le(header + kOffPartCount) > kMaxParts) return TX_TOO_MANY_PARTS;
  return 0;
}

int32_t check_index_binding(const uint8_t* header, const DataControlBlock* dcb) {
  constexpr uint32_t kDefaultNumberWidth = 15;  // what the key builder reads
  const uint32_t room = record_length(dcb) == 0 ? 0 : record_length(dcb) - 1;
  const uint32_t parts = load_u32le(header + kOffPartCount);
  const bool integer = is_integer_sort(load_u32le(header + kOffKeyFlags) & kSortIdMask);
  for (uint32_t i = 0; i < parts; ++i) {
    const uint8_t* part = header + kOffKeyParts + i * kPartSize;
    const uint32_t offset = load_u16le(part + kPartOffset);
    if (integer && part[kPartType] == 'N') {
      // The key builder reads the number's text and stops at this part.
      uint32_t width = load_u32le(part + kPartSize);
      if (width == 0) width = kDefaultNumberWidth;
      if (uint64_t(offset) + width > room) return kDamagedIndex;
      break;
    }
    if (offset + part[kPartLength] > room) return kDamagedIndex;
  }
  return 0;
}

int32_t mark_index_unclean(IndexControlBlock* icb) {
  if (icb->unclean != kClean) return 0;
  if (!icb->holds_writer_byte) icb->holds_writer_byte = take_writer_byte(icb->handle) == 0;
  if (int32_t status = os::write_at(icb->handle, kOffUnclean, &kUnclean, 1)) return status;
  icb->unclean = kUnclean;
  return 0;
}

void judge_index_mark(IndexControlBlock* icb) {
  const bool marked = icb->header[kOffUnclean] != kClean;
  icb->header[kOffUnclean] = kClean;
  // Only a live writer's mark is work in progress; an index whose writer
  // may have died is not used.
  const bool unsound = marked && writer_state(icb->handle) != WriterState::kAlive;
  icb->unclean = unsound ? kUnclean : kClean;
  if (unsound) {
    icb->head.state_flags |= kStateNotClosedCleanly;
  } else {
    icb->head.state_flags &= uint16_t(~kStateNotClosedCleanly);
  }
}

namespace {

void note_index_clean(IndexControlBlock* icb) {
  icb->unclean = kClean;
  if (icb->holds_writer_byte) release_writer_byte(icb->handle);
  icb->holds_writer_byte = false;
}

}  // namespace

void release_held_mark(IndexControlBlock* icb) {
  if (!icb->holds_mark) return;
  icb->holds_mark = false;
  if (icb->unclean == kClean || header_changed(icb) || not_closed_cleanly(icb)) return;
  if (os::write_at(icb->handle, kOffUnclean, &kClean, 1) == 0) note_index_clean(icb);
}

int32_t flush_index_header(IndexControlBlock* icb) {
  const bool keep_mark = not_closed_cleanly(icb) || icb->holds_mark;
  const bool clear_mark = icb->unclean != kClean && !keep_mark;
  if (!header_changed(icb) && !clear_mark) return 0;
  icb->header[kOffUnclean] = keep_mark ? kUnclean : kClean;
  const uint32_t size = icb->unclean != kClean ? kFlushWithMarkSize : kFlushSize;
  const int32_t written = os::write_at(icb->handle, 0, icb->header, size);
  icb->header[kOffUnclean] = kClean;
  if (written != 0) return written;
  if (int32_t status = os::commit(icb->handle)) return status;
  icb->head.state_flags &= uint16_t(~kStateHeaderChanged);
  if (clear_mark) note_index_clean(icb);
  return 0;
}

int32_t reread_index_header(IndexControlBlock* icb) {
  // Node writes of this handle that no flush has made whole yet count as a
  // changed header.
  if (header_changed(icb) || (icb->unclean != kClean && !not_closed_cleanly(icb))) {
    return TX_HEADER_CHANGED;
  }
  uint8_t fresh[kHeaderSize];
  if (int32_t status = os::read_at(icb->handle, 0, fresh, kHeaderSize)) return status;
  if (load_u32le(fresh + kOffSignature) != kSignature) return kDamagedIndex;
  if (int32_t status = check_index_header(fresh, icb->node_size)) return status;
  DataControlBlock* dcb = nullptr;
  if (data_handle(icb) != -1 && find_data_file(data_handle(icb), &dcb) == 0) {
    if (int32_t status = check_index_binding(fresh, dcb)) return status;
  }
  std::memcpy(icb->header, fresh, kHeaderSize);
  judge_index_mark(icb);
  invalidate_node_cache(icb);
  clear_cursor(icb);
  icb->tree_trusted = false;  // another process may have changed the tree
  return 0;
}

int32_t close_index_file(int32_t handle, CloseOnFailure on_failure) {
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(handle, &icb)) return status;
  int slot = 0;
  registry_find(handle, &slot);
  // The flush and the release failures are remembered and the close goes on;
  // a failed platform close wins over both (the index stays open unless
  // `on_failure` lets go of it).
  int32_t remembered = 0;
  if ((header_changed(icb) || icb->unclean != kClean) && flush_index_header(icb) != 0) {
    remembered |= TX_CLOSE_HEADER_FAILED_BIT;
  }
  const int32_t status = os::close_file(handle);
  if (status != 0 && on_failure == kKeepOnFailure) return status;
  registry_clear_handle(slot);
  if (icb->grown_cache != nullptr) (void)os::release(icb->grown_cache);
  if (os::release(icb) != 0) {
    remembered |= TX_CLOSE_RELEASE_FAILED_BIT;
  } else {
    registry_clear_block(slot);
  }
  if (status != 0) return status;
  return remembered == 0 ? 0 : TX_CLOSE_PARTIAL + remembered;
}

}  // namespace tarvex
