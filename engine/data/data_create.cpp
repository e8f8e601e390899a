// CREATE_DATA_XB and COPY_DATA_HEADER_XB: a new, closed data file laid out
// from a field list (the caller's, or an open file's descriptor table), with
// its memo file when the version byte has both memo bits.
#include <cstdint>
#include <cstring>

#include "data/data_internal.h"
#include "core/engine_state.h"
#include "data/data_operations.h"
#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex {
namespace data {
namespace {

// Normalises the name in the caller's descriptor and copies the descriptor
// into the image slot. *width receives the field's width.
[[nodiscard]] int32_t lay_out_field(uint8_t* source, uint8_t* slot, uint32_t* width) {
  char* name = reinterpret_cast<char*>(source + dbf::kFdName);
  if (std::memchr(name, 0, dbf::kFdNameSize) == nullptr) return TX_FIELD_NAME_UNTERMINATED;
  uint32_t name_length = 0;
  int32_t status = nls::upper_case_and_pad(name, dbf::kFdNameSize, &name_length);
  if (status != 0) return status;
  std::memcpy(slot, source, dbf::kDescriptorSize);
  uint8_t type = slot[dbf::kFdType];
  if (type >= 'a' && type <= 'z') slot[dbf::kFdType] = static_cast<uint8_t>(type - 'a' + 'A');
  *width = dbf::field_width(slot);
  return 0;
}

// Creates the file, writes the image and closes the file again.
[[nodiscard]] int32_t write_new_file(const char* name, const uint8_t* image, uint32_t size) {
  int32_t status = os::create_file(name);
  if (status != 0) return status;
  int32_t handle = 0;
  status = os::open_file(name, kCreateOpenMode, &handle);
  if (status != 0) return status;
  status = os::write(handle, image, size);
  // The write's failure wins over the close's.
  int32_t close_status = os::close_file(handle);
  return status != 0 ? status : close_status;
}

}  // namespace

int32_t create_data_file(const char* name, uint32_t fields, uint8_t* descriptors, uint8_t version) {
  if (fields == 0 || fields > dbf::kMaxFields) return TX_BAD_FIELD_COUNT;
  uint32_t header = dbf::header_length_for(fields);
  uint8_t* image = nullptr;
  int32_t status = os::allocate(header + 1, reinterpret_cast<void**>(&image));
  if (status != 0) return status;
  record_work_buffer(WorkSlot::kCreateData, image);

  uint32_t sum = 0;
  for (uint32_t k = 0; k < fields && status == 0; ++k) {
    uint32_t width = 0;
    status = lay_out_field(descriptors + k * dbf::kDescriptorSize,
                           image + dbf::descriptor_offset(k), &width);
    sum += width;
  }
  if (status == 0 && sum + 1 > dbf::kMaxRecordLength) status = TX_RECORD_TOO_LONG;
  if (status == 0) {
    image[header - 1] = dbf::kHeaderTerminator;
    image[header] = dbf::kEndOfFile;
    image[dbf::kOffVersion] = version;
    dbf::store_u16le(image + dbf::kOffHeaderLength, static_cast<uint16_t>(header));
    dbf::store_u16le(image + dbf::kOffRecordLength, static_cast<uint16_t>(sum + 1));
    status = write_new_file(name, image, header + 1);
  }
  if (status == 0 && dbf::has_memo(version)) status = memo_create_file(name);

  clear_work_buffer(WorkSlot::kCreateData);
  int32_t release_status = os::release(image);
  return status != 0 ? status : release_status;
}

}  // namespace data

int32_t op_create_data_xb(void* pack) {
  auto* p = static_cast<CreateDataPack*>(pack);
  uint32_t fields = static_cast<uint32_t>(p->field_count);
  if (fields == 0 || fields > dbf::kMaxFields) return TX_BAD_FIELD_COUNT;
  if (p->file_name == nullptr || p->fields == nullptr) return data::kBadAddress;
  return data::create_data_file(p->file_name, fields, reinterpret_cast<uint8_t*>(p->fields),
                                static_cast<uint8_t>(p->version));
}

int32_t op_copy_data_header_xb(void* pack) {
  auto* p = static_cast<CopyPack*>(pack);
  DataControlBlock* dcb = nullptr;
  int32_t status = find_data_file(p->handle, &dcb);
  if (status != 0) return status;
  if (p->file_name == nullptr) return data::kBadAddress;
  // The copy is laid out from a copy of the descriptor table, so that the
  // open file's own names stay as they were read.
  uint32_t fields = field_count(dcb);
  uint8_t* list = nullptr;
  status = os::allocate(fields * dbf::kDescriptorSize, reinterpret_cast<void**>(&list));
  if (status != 0) return status;
  std::memcpy(list, dcb->image + dbf::descriptor_offset(0), fields * dbf::kDescriptorSize);
  status = data::create_data_file(p->file_name, fields, list, version_byte(dcb));
  int32_t release_status = os::release(list);
  return status != 0 ? status : release_status;
}

}  // namespace tarvex
