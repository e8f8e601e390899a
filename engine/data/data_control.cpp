// The DataControlBlock's own routines: lookup, field lookup, record
// positions, the header write and the header re-read, and the checks that
// keep a damaged or foreign header from steering any read or write outside
// its buffers.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/engine_state.h"
#include "data/data_file.h"
#include "data/data_internal.h"
#include "platform/services.h"
#include "platform/writer_lock.h"

namespace tarvex {

namespace {

void describe_field(uint32_t number, uint32_t offset, const uint8_t* descriptor, FieldInfo* field) {
  field->number = number;
  field->record_offset = offset;
  field->data_offset = offset - 1;
  field->width = dbf::field_width(descriptor);
  field->type = descriptor[dbf::kFdType];
  field->descriptor = descriptor;
}

}  // namespace

int32_t field_by_number(const DataControlBlock* dcb, uint32_t number, FieldInfo* field) {
  if (number == 0 || number > field_count(dcb)) return TX_BAD_FIELD_COUNT;
  uint32_t offset = 1;
  const uint8_t* descriptor = dcb->image + dbf::descriptor_offset(0);
  for (uint32_t k = 1; k < number; ++k) {
    offset += dbf::field_width(descriptor);
    descriptor += dbf::kDescriptorSize;
  }
  describe_field(number, offset, descriptor, field);
  return 0;
}

int32_t field_by_name(const DataControlBlock* dcb, const char* name, FieldInfo* field) {
  uint32_t offset = 1;
  const uint8_t* descriptor = dcb->image + dbf::descriptor_offset(0);
  for (uint32_t k = 1; k <= field_count(dcb); ++k) {
    if (std::memcmp(descriptor + dbf::kFdName, name, dbf::kFdNameCompared) == 0) {
      describe_field(k, offset, descriptor, field);
      return 0;
    }
    offset += dbf::field_width(descriptor);
    descriptor += dbf::kDescriptorSize;
  }
  return TX_FIELD_NOT_FOUND;
}

int32_t record_position(const DataControlBlock* dcb, uint32_t number, uint32_t* position) {
  if (number == 0 || number > record_count(dcb)) return TX_BAD_RECORD_NUMBER;
  uint32_t length = record_length(dcb);
  if (length == 0) return TX_RECORD_LENGTH_ZERO;
  uint64_t offset = header_length(dcb) + static_cast<uint64_t>(number - 1) * length;
  if (offset > UINT32_MAX || offset > static_cast<uint64_t>(sysvar(TX_SYSVAR_MAX_RECORD_OFFSET))) {
    return TX_POSITION_RANGE;
  }
  *position = static_cast<uint32_t>(offset);
  return 0;
}

int32_t check_records_inside_file(DataControlBlock* dcb) {
  if (dcb->records_inside_file) return 0;
  uint32_t size = 0;
  if (int32_t status = os::file_size(dcb->handle, &size)) return status;
  const uint64_t end = header_length(dcb) + uint64_t{record_count(dcb)} * record_length(dcb);
  if (end > size) return TX_RECORDS_PAST_END;
  dcb->records_inside_file = true;
  return 0;
}

int32_t mark_unclean(DataControlBlock* dcb, uint8_t mark) {
  if (dcb->unclean >= mark) return 0;  // a pack's mark covers a plain one
  if (!dcb->holds_writer_byte) dcb->holds_writer_byte = take_writer_byte(dcb->handle) == 0;
  if (int32_t status = os::write_at(dcb->handle, dbf::kOffUnclean, &mark, 1)) return status;
  dcb->unclean = mark;
  return 0;
}

namespace {

// The mark is gone from the file: the writer byte goes back.
void note_clean(DataControlBlock* dcb) {
  dcb->unclean = dbf::kClean;
  if (dcb->holds_writer_byte) release_writer_byte(dcb->handle);
  dcb->holds_writer_byte = false;
}

}  // namespace

int32_t write_data_header(DataControlBlock* dcb) {
  const bool marked = dcb->unclean != dbf::kClean;
  if (header_changed(dcb)) {
    uint32_t header = header_length(dcb);
    uint32_t length = record_length(dcb);
    if (header == 0 || length == 0) return TX_RECORD_LENGTH_ZERO;
    uint64_t end = header + static_cast<uint64_t>(record_count(dcb)) * length;
    if (end >= UINT32_MAX) return TX_POSITION_RANGE;

    uint32_t time = 0, date = 0, weekday = 0;
    (void)os::date_time(&time, &date, &weekday);
    dcb->image[dbf::kOffYear] = static_cast<uint8_t>((date & 0xFFFF) - 1900);
    dcb->image[dbf::kOffMonth] = static_cast<uint8_t>(date >> 16);
    dcb->image[dbf::kOffDay] = static_cast<uint8_t>(date >> 24);

    // A mark stays in the file, as it is, until the file is cut after the
    // new count and the memo header is written too: a writer that dies in
    // between leaves bytes past the count (a pack's journal and the records
    // it moved) that a plain mark would have the next opener count as
    // records. A pack's mark sends it to finish the pack instead, which
    // finds no journal after this header's count and cuts the file there.
    dcb->image[dbf::kOffUnclean] = dcb->unclean;
    int32_t status = os::write_at(dcb->handle, 0, dcb->image, dbf::kHeaderSize);
    dcb->image[dbf::kOffUnclean] = dbf::kClean;
    if (status == 0) {
      status = os::write_at(dcb->handle, static_cast<uint32_t>(end), &dbf::kEndOfFile, 1);
    }
    // A zero-byte write cuts the file right after the end-of-file mark.
    if (status == 0) status = os::write(dcb->handle, &dbf::kEndOfFile, 0);
    if (status == 0) status = os::commit(dcb->handle);
    if (status != 0) return status;
    dcb->head.state_flags &= static_cast<uint16_t>(~kStateHeaderChanged);
  }
  if (dcb->memo.handle != 0) {
    if (int32_t status = memo_write_header(&dcb->memo)) return status;
  }
  if (marked) {
    if (int32_t status = os::write_at(dcb->handle, dbf::kOffUnclean, &dbf::kClean, 1)) {
      return status;
    }
  }
  note_clean(dcb);
  return 0;
}

int32_t reread_data_header(DataControlBlock* dcb) {
  forget_read_ahead(dcb);  // another process may have changed any record
  bool memo_open = dcb->memo.handle != 0;
  if (header_changed(dcb) || memo_header_pending(&dcb->memo) || dcb->unclean != dbf::kClean) {
    return TX_HEADER_CHANGED;
  }
  // A second read follows only a wait for another handle's repair.
  for (bool may_read_again = true;; may_read_again = false) {
    uint8_t header[dbf::kHeaderSize];
    int32_t status = os::read_at(dcb->handle, 0, header, dbf::kHeaderSize);
    if (status != 0) return status;
    // The descriptors stay as they were read at open, so the new header must
    // describe the same layout.
    if (dbf::load_u16le(header + dbf::kOffHeaderLength) != dcb->image_size) {
      return TX_BAD_FIELD_COUNT;
    }
    const uint32_t length = dbf::load_u16le(header + dbf::kOffRecordLength);
    if (length == 0 || (length != record_length(dcb) &&
                        length < 1 + data::sum_of_widths(dcb->image, field_count(dcb)))) {
      return TX_RECORD_LENGTH_ZERO;
    }
    std::memcpy(dcb->image, header, dbf::kHeaderSize);
    dcb->records_inside_file = false;
    if (memo_open) {
      if (int32_t status = memo_reread_header(&dcb->memo)) return status;
    }
    // A writer that died while holding the lock left its mark: repair what it
    // left before this handle works on the file (data_recovery.cpp).
    const uint8_t mark = dcb->image[dbf::kOffUnclean];
    if (!dbf::is_unclean_mark(mark)) return 0;
    dcb->image[dbf::kOffUnclean] = dbf::kClean;
    uint32_t repairs = 0;
    bool read_again = false;
    status = recover_data_file(dcb, mark, &repairs, may_read_again ? &read_again : nullptr);
    if (status != 0 || !read_again) return status;
  }
}

namespace data {

uint32_t sum_of_widths(const uint8_t* image, uint32_t fields) {
  uint32_t sum = 0;
  for (uint32_t k = 0; k < fields; ++k) sum += dbf::field_width(image + dbf::descriptor_offset(k));
  return sum;
}

int32_t check_image(const uint8_t* image, uint32_t header_length, uint32_t* fields) {
  if (header_length < dbf::header_length_for(0)) return TX_BAD_FIELD_COUNT;
  // The slots that fit the header length; the list ends at the first slot
  // that starts with the terminator, as every DBF reader takes it. A header
  // with room left after the terminator (other tools store extra bytes
  // there) thus keeps its true field count.
  uint32_t slots = (header_length - 33) / dbf::kDescriptorSize;
  uint32_t count = 0;
  while (count < slots && image[dbf::descriptor_offset(count)] != dbf::kHeaderTerminator) ++count;
  if (count == slots && image[dbf::descriptor_offset(count)] != dbf::kHeaderTerminator) {
    // No terminator (some writers leave it out): then the header is exactly
    // 32 bytes and the descriptors, and its length gives the count. Any other
    // length is a damaged header.
    if ((header_length - dbf::kHeaderSize) % dbf::kDescriptorSize != 0) return TX_BAD_FIELD_COUNT;
    count = (header_length - dbf::kHeaderSize) / dbf::kDescriptorSize;
  }
  // No fields: other writers make such tables (records of the deletion flag
  // alone). A longer record has bytes no descriptor describes, so the
  // descriptors were lost. More than 255 fields are read as far as the
  // header length reaches; only a create keeps to 255.
  const uint32_t record_length = dbf::load_u16le(image + dbf::kOffRecordLength);
  if (count == 0 && record_length != 1) return TX_BAD_FIELD_COUNT;
  // A record shorter than its fields is accepted (other writers make such
  // files); a field that does not fit is refused where it would be read.
  if (record_length == 0) return TX_RECORD_LENGTH_ZERO;
  *fields = count;
  return 0;
}

void read_wide_character_widths(uint8_t* image, uint32_t fields) {
  const uint32_t length = dbf::load_u16le(image + dbf::kOffRecordLength);
  uint32_t plain = 1, wide = 1;
  bool any = false;
  for (uint32_t k = 0; k < fields; ++k) {
    const uint8_t* descriptor = image + dbf::descriptor_offset(k);
    const uint32_t width = dbf::field_width(descriptor);
    plain += width;
    if (dbf::wide_character_candidate(descriptor)) {
      wide += width + 256u * descriptor[dbf::kFdDecimals];
      any = true;
    } else {
      wide += width;
    }
  }
  if (!any || plain == length || wide != length) return;
  for (uint32_t k = 0; k < fields; ++k) {
    uint8_t* descriptor = image + dbf::descriptor_offset(k);
    if (!dbf::wide_character_candidate(descriptor)) continue;
    const uint32_t width = descriptor[dbf::kFdLength] + 256u * descriptor[dbf::kFdDecimals];
    descriptor[dbf::kFdLength] = 0;
    descriptor[dbf::kFdDecimals] = 0;
    dbf::store_u16le(descriptor + dbf::kFdLongLength, static_cast<uint16_t>(width));
  }
}

}  // namespace data
}  // namespace tarvex
