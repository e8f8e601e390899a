// Field lookup over the data file's descriptor image (32-byte header, then
// one 32-byte descriptor per field: name at 0, type at 11, length at 16, long
// length at 18). Bounded by the image size, so a short image finds nothing.
#include "index/key_fields.h"

#include <cstring>

#include "data/data_file.h"
#include "index/ix3_format.h"

namespace tarvex {

namespace {
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kNameCompared = 10;
constexpr uint32_t kTypeAt = 11;
constexpr uint32_t kLengthAt = 16;
constexpr uint32_t kLongLengthAt = 18;
}  // namespace

bool find_key_field(const DataControlBlock* dcb, const char* name, KeyField* field) {
  const int32_t fields = dcb->head.per_kind;
  uint32_t offset = 0;
  for (int32_t k = 0; k < fields; ++k) {
    const uint32_t at = kDescriptorSize * uint32_t(k + 1);
    if (dcb->image == nullptr || at + kDescriptorSize > dcb->image_size) return false;
    const uint8_t* descriptor = dcb->image + at;
    const uint32_t width = descriptor[kLengthAt] != 0 ? descriptor[kLengthAt]
                                                      : ix3::load_u16le(descriptor + kLongLengthAt);
    if (std::memcmp(descriptor, name, kNameCompared) == 0) {
      *field = {descriptor[kTypeAt], width, offset};
      return true;
    }
    offset += width;
  }
  return false;
}

}  // namespace tarvex
