// OPEN_DATA_XB, CLOSE_DATA_XB, STAT_DATA_XB, READ_DATA_HEADER_XB,
// FLUSH_DATA_HEADER_XB and ZAP_DATA_XB.
//
// Open reads and checks the whole header before anything is registered, so a
// damaged or foreign file fails with a status and leaves nothing behind;
// nothing is ever written to a file by its open.
#include <cstdint>
#include <cstring>

#include "core/engine_state.h"
#include "data/data_internal.h"
#include "data/data_operations.h"
#include "memo/dbt_format.h"
#include "memo/foreign_memo.h"
#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex {
namespace {

// Normalises the field names of an opened image. With `keep_case` only the
// bytes after the first NUL are cleared; a failing upper-case service leaves
// a name as it was (the open goes on).
void normalise_names(DataControlBlock* dcb, bool keep_case) {
  for (uint32_t k = 0; k < field_count(dcb); ++k) {
    char* name = reinterpret_cast<char*>(dcb->image + dbf::descriptor_offset(k) + dbf::kFdName);
    if (!keep_case) {
      uint32_t length = 0;
      if (nls::upper_case_and_pad(name, dbf::kFdNameSize, &length) == 0) continue;
    }
    (void)nls::pad_after_text(name, dbf::kFdNameSize);
  }
}

void copy_file_name(DataControlBlock* dcb, const char* name) {
  uint32_t limit = platform_info().max_path;
  if (limit == 0 || limit > kMaxFileName) limit = kMaxFileName;
  uint32_t length = 0;
  while (length + 1 < limit && name[length] != 0) ++length;
  std::memcpy(dcb->head.file_name, name, length);
  dcb->head.file_name[length] = 0;
}

// Reads and checks the header of an opened file and builds its control
// block (not yet registered). 38, 8605, 8606, memory and read statuses.
[[nodiscard]] int32_t load_control_block(int32_t handle, const char* name, uint32_t mode,
                                         DataControlBlock** out) {
  uint8_t header[dbf::kHeaderSize];
  int32_t status = os::read_at(handle, 0, header, dbf::kHeaderSize);
  if (status != 0) return status;
  uint32_t header_size = dbf::load_u16le(header + dbf::kOffHeaderLength);
  if (header_size < dbf::header_length_for(1)) return TX_BAD_FIELD_COUNT;

  DataControlBlock* dcb = nullptr;
  // One allocation: the block, the header image, the read-ahead block.
  const uint32_t image_space = (header_size + 7u) & ~7u;
  status = os::allocate(uint32_t(sizeof(DataControlBlock)) + image_space + kRecordReadAheadBytes,
                        reinterpret_cast<void**>(&dcb));
  if (status != 0) return status;
  dcb->image = reinterpret_cast<uint8_t*>(dcb + 1);
  dcb->image_size = header_size;
  dcb->ahead = RecordReadAhead{0, 0, 0, 0, dcb->image + image_space};
  uint32_t fields = 0;
  status = os::read_at(handle, 0, dcb->image, header_size);
  if (status == 0) status = data::check_image(dcb->image, header_size, &fields);
  if (status != 0) {
    (void)os::release(dcb);  // the read or check failure wins
    return status;
  }
  data::read_wide_character_widths(dcb->image, fields);
  dcb->head.kind_flags = kKindData;
  dcb->head.per_kind = static_cast<int32_t>(fields);
  dcb->head.open_mode = mode & ~data::kOpenModeKeepCase;
  dcb->handle = handle;
  copy_file_name(dcb, name);
  normalise_names(dcb, (mode & data::kOpenModeKeepCase) != 0);
  *out = dcb;
  return 0;
}

}  // namespace

int32_t op_open_data_xb(void* pack) {
  auto* p = static_cast<OpenDataPack*>(pack);
  int slot = 0;
  int32_t status = registry_reserve(&slot);
  if (status != 0) return status;
  if (p->file_name == nullptr) return data::kBadAddress;
  uint32_t service_mode = data::open_service_mode(p->mode);
  int32_t handle = 0;
  status = os::open_file(p->file_name, service_mode, &handle);
  if (status != 0) return status;

  DataControlBlock* dcb = nullptr;
  status = load_control_block(handle, p->file_name, p->mode, &dcb);
  if (status != 0) {
    (void)os::close_file(handle);  // the open's failure wins
    return status;
  }
  int32_t memo_status = 0;
  const uint8_t version = version_byte(dcb);
  if (memo_possible(version) &&
      memo_open_for_version(&dcb->memo, dcb->head.file_name, service_mode, version) != 0 &&
      memo_required(version)) {
    memo_status = TX_MEMO_NOT_OPENED;  // the data file stays open; the caller owns it
  }
  // A file left marked by a writer that died is repaired before anyone
  // reads it (data_recovery.cpp); one whose writer lives is opened as it is.
  const uint8_t mark = dcb->image[dbf::kOffUnclean];
  if (dbf::is_unclean_mark(mark)) {
    dcb->image[dbf::kOffUnclean] = dbf::kClean;
    status = recover_at_open(dcb);
    if (status != 0) {
      // Nothing of a half-done repair reaches the files through this block:
      // both are closed without a header write. The recovery's status wins.
      if (dcb->memo.handle != 0) (void)os::close_file(dcb->memo.handle);
      (void)os::close_file(handle);
      (void)os::release(dcb);
      return status;
    }
  }
  registry_register(slot, handle, &dcb->head);
  p->handle = handle;
  return memo_status;
}

int32_t close_data_file(DataControlBlock* dcb, CloseOnFailure on_failure) {
  int slot = 0;
  (void)registry_find(dcb->handle, &slot);
  uint32_t bits = 0;
  // A memo header that is all there is to write goes first, so that its
  // failure is reported as the memo's (the mark then stays in the data
  // file, and the next open rebuilds the free chain).
  if (!header_changed(dcb) && memo_header_pending(&dcb->memo) &&
      memo_write_header(&dcb->memo) != 0) {
    bits |= TX_CLOSE_MEMO_FAILED_BIT;
  } else if ((header_changed(dcb) || dcb->unclean != dbf::kClean) && write_data_header(dcb) != 0) {
    bits |= TX_CLOSE_HEADER_FAILED_BIT;
  }
  const int32_t status = os::close_file(dcb->handle);
  if (status != 0 && on_failure == kKeepOnFailure) return status;  // stays open and registered
  registry_clear_handle(slot);
  if (dcb->memo.handle != 0 && memo_close_file(&dcb->memo) != 0) bits |= TX_CLOSE_MEMO_FAILED_BIT;
  if (os::release(dcb) != 0) {
    bits |= TX_CLOSE_RELEASE_FAILED_BIT;
  } else {
    registry_clear_block(slot);
  }
  if (status != 0) return status;
  return bits != 0 ? static_cast<int32_t>(TX_CLOSE_PARTIAL + bits) : 0;
}

int32_t op_close_data_xb(void* pack) {
  auto* p = static_cast<HandlePack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  if (operation_depth() > 1) return TX_OPERATION_RUNNING;  // from a callback: still in use
  return close_data_file(dcb, kKeepOnFailure);
}

// Runs without the engine mutex, so that one thread can watch the progress
// of another's PACK_RECORDS_XB. Known race: only the progress byte is read
// atomically. The record count, state flags, header image and memo words are
// plain fields that an operation of another thread changes under the mutex,
// so a reply made meanwhile may hold stale or torn values. The guard keeps
// the block alive; it does not make its fields agree.
int32_t op_stat_data_xb(void* pack) {
  auto* p = static_cast<StatDataPack*>(pack);
  RegistryReadGuard guard;
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  const uint8_t* header = dcb->image;
  uint32_t year = header[dbf::kOffYear];
  year += year < dbf::kYearPivot ? 2000 : 1900;
  p->kind_flags = dcb->head.kind_flags;
  p->state_flags = dcb->head.state_flags;
  p->progress = load_progress(&dcb->head) | (static_cast<uint32_t>(dcb->head.reserved_byte) << 8);
  p->reserved = dcb->head.reserved_word;
  p->field_count = dcb->head.per_kind;
  p->open_mode = dcb->head.open_mode;
  p->file_name = dcb->head.file_name;
  p->version = header[dbf::kOffVersion];
  p->date =
      (year << 16) + (static_cast<uint32_t>(header[dbf::kOffMonth]) << 8) + header[dbf::kOffDay];
  p->record_count = record_count(dcb);
  p->record_length = record_length(dcb);
  p->header_byte14 = header[dbf::kOffReserved14];
  p->header_byte15 = header[dbf::kOffReserved15];
  p->control_block = dcb;
  p->memo_handle = dcb->memo.handle;
  p->memo_block_size = dbf::load_u32le(dcb->memo.header + dbt::kHeaderBlockSize);
  p->memo_flags = dcb->memo.flags;
  p->memo_last_block = dcb->memo.last_block;
  p->memo_last_length = dcb->memo.last_block_length;
  p->lock_count = dcb->lock_count;
  return 0;
}

int32_t op_read_data_header_xb(void* pack) {
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(static_cast<HandlePack*>(pack)->handle, &dcb);
  if (status != 0) return status;
  return reread_data_header(dcb);
}

int32_t op_flush_data_header_xb(void* pack) {
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(static_cast<HandlePack*>(pack)->handle, &dcb);
  if (status != 0) return status;
  return write_data_header(dcb);
}

int32_t op_zap_data_xb(void* pack) {
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(static_cast<HandlePack*>(pack)->handle, &dcb);
  if (status != 0) return status;
  uint32_t old_count = record_count(dcb);
  const uint32_t old_generation = pack_generation(dcb);
  forget_read_ahead(dcb);
  set_record_count(dcb, 0);
  // The numbers of the records removed go to new records: the keys that
  // indexes hold for the old ones must not find them.
  if (old_count != 0) advance_pack_generation(dcb);
  status = write_data_header(dcb);
  // Only a data header that did not reach the file gets its count back (a
  // failing memo header write comes after the data header was written).
  if (status != 0 && header_changed(dcb)) {
    dbf::store_u32le(dcb->image + dbf::kOffRecordCount, old_count);
    dbf::store_u32le(dcb->image + dbf::kOffPackGeneration, old_generation);
  }
  return status;
}

}  // namespace tarvex
