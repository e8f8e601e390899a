// Record operations on single records: GET_DESCRIPTOR_XB, GET_RECORD_XB,
// ADD_RECORD_XB, UPDATE_RECORD_XB, DELETE_RECORD_XB, UNDELETE_RECORD_XB and
// REMOVE_LAST_RECORD_XB, and the internal entries add, read and write record
// that the composite operations call with a control block already found.
//
// Records are opaque byte strings of the record length, deletion flag first;
// nothing here looks inside the fields.
#include <cstdint>
#include <cstring>

#include "data/data_internal.h"
#include "core/engine_state.h"
#include "data/data_operations.h"
#include "platform/services.h"

namespace tarvex {

int32_t add_record(DataControlBlock* dcb, const void* record, uint32_t* number) {
  if (record == nullptr) return TX_NO_RECORD_BUFFER;
  uint32_t length = record_length(dcb);
  if (length == 0) return TX_RECORD_LENGTH_ZERO;
  uint32_t count = record_count(dcb);
  uint64_t position = header_length(dcb) + static_cast<uint64_t>(count) * length;
  if (position > UINT32_MAX ||
      position > static_cast<uint64_t>(sysvar(TX_SYSVAR_MAX_RECORD_OFFSET))) {
    return TX_POSITION_RANGE;
  }
  if (int32_t status = check_records_inside_file(dcb)) return status;
  forget_read_ahead(dcb);
  // The record lies past the count on disk until the header write: the mark
  // lets a recovery count it should this process die first.
  int32_t status = mark_unclean(dcb, dbf::kUncleanWriting);
  if (status != 0) return status;
  status = os::write_at(dcb->handle, static_cast<uint32_t>(position), record, length);
  if (status != 0) return status;
  set_record_count(dcb, count + 1);
  *number = count + 1;
  return 0;
}

int32_t read_record(DataControlBlock* dcb, uint32_t number, void* buffer) {
  if (buffer == nullptr) return TX_NO_RECORD_BUFFER;
  uint32_t position = 0;
  int32_t status = record_position(dcb, number, &position);
  if (status != 0) return status;
  return read_record_ahead(dcb, number, position, buffer);
}

namespace {

// Writes `count` bytes at `offset` within record `number` (position
// `position`) and keeps the read-ahead block equal to the file.
[[nodiscard]] int32_t write_record_bytes(DataControlBlock* dcb, uint32_t number, uint32_t position,
                                         uint32_t offset, const void* bytes, uint32_t count) {
  if (int32_t status = check_records_inside_file(dcb)) return status;
  const bool current = read_ahead_current(dcb);
  const int32_t status = os::write_at(dcb->handle, position + offset, bytes, count);
  if (status != 0) {
    forget_read_ahead(dcb);
  } else {
    note_record_written(dcb, number, offset, bytes, count, current);
  }
  return status;
}

}  // namespace

int32_t write_record(DataControlBlock* dcb, uint32_t number, const void* buffer) {
  if (buffer == nullptr) return TX_NO_RECORD_BUFFER;
  uint32_t position = 0;
  int32_t status = record_position(dcb, number, &position);
  if (status != 0) return status;
  return write_record_bytes(dcb, number, position, 0, buffer, record_length(dcb));
}

namespace {

// Writes a deletion flag over the first byte of a record.
[[nodiscard]] int32_t write_flag(void* pack, uint8_t flag) {
  auto* p = static_cast<AccessPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  uint32_t position = 0;
  const uint32_t number = static_cast<uint32_t>(p->record);
  status = record_position(dcb, number, &position);
  if (status != 0) return status;
  return write_record_bytes(dcb, number, position, 0, &flag, 1);
}

}  // namespace

int32_t op_get_descriptor_xb(void* pack) {
  auto* p = static_cast<DescriptorPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  FieldInfo field{};
  if (p->field_number == 0) {
    status = field_by_name(dcb, p->descriptor.name, &field);
  } else {
    status = field_by_number(dcb, static_cast<uint32_t>(p->field_number), &field);
  }
  if (status != 0) return status;
  p->field_number = static_cast<int32_t>(field.number);
  p->field_offset = field.record_offset;
  std::memcpy(&p->descriptor, field.descriptor, dbf::kDescriptorSize);
  return 0;
}

int32_t op_get_record_xb(void* pack) {
  auto* p = static_cast<AccessPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  return read_record(dcb, static_cast<uint32_t>(p->record), p->record_buffer);
}

int32_t op_add_record_xb(void* pack) {
  auto* p = static_cast<AccessPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  uint32_t number = 0;
  status = add_record(dcb, p->record_buffer, &number);
  if (status != 0) return status;
  p->record = static_cast<int32_t>(number);
  return 0;
}

int32_t op_update_record_xb(void* pack) {
  auto* p = static_cast<AccessPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  return write_record(dcb, static_cast<uint32_t>(p->record), p->record_buffer);
}

int32_t op_delete_record_xb(void* pack) { return write_flag(pack, dbf::kDeletedFlag); }

int32_t op_undelete_record_xb(void* pack) { return write_flag(pack, dbf::kActiveFlag); }

int32_t op_remove_last_record_xb(void* pack) {
  auto* p = static_cast<AccessPack*>(pack);
  if (p->record <= 0) return TX_BAD_RECORD_NUMBER;
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  // Write pending changes, then take the count from the file, so that a
  // record another process added counts.
  status = write_data_header(dcb);
  if (status == 0) status = reread_data_header(dcb);
  if (status != 0) return status;
  uint32_t count = record_count(dcb);
  if (static_cast<uint32_t>(p->record) != count) return TX_BAD_RECORD_NUMBER;
  set_record_count(dcb, count - 1);
  return write_data_header(dcb);
}

}  // namespace tarvex
