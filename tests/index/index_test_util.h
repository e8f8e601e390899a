// Helpers of the index tests: index packs, header bytes, and an in-memory
// data control block for testing the key-expression compiler on its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "index/index_file.h"
#include "support/engine_test.h"

namespace tarvex::test {

// CREATE_INDEX_XB for an index without a data file, with key length `length`.
inline int32_t create_keyonly_index(const std::string& name, uint32_t sort, uint32_t length,
                                    uint32_t node_size = 512, uint32_t extra_flags = 0,
                                    const char* expression = "") {
  auto pack = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  pack.name = name.c_str();
  pack.expression = expression;
  pack.data_handle = -1;
  pack.key_flags = sort | length << 8 | extra_flags;
  pack.node_size = node_size;
  return call(pack);
}

inline int32_t open_index(const std::string& name, int32_t* handle, int32_t data_handle = -1) {
  auto pack = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  pack.name = name.c_str();
  pack.mode = TX_MODE_READ_WRITE;
  pack.data_handle = data_handle;
  const int32_t status = call(pack);
  *handle = pack.handle;
  return status;
}

inline int32_t handle_call(int32_t func, int32_t handle) {
  auto pack = make_pack<HandlePack>(func);
  pack.handle = handle;
  return call(pack);
}

inline IndexControlBlock* index_block(int32_t handle) {
  IndexControlBlock* icb = nullptr;
  EXPECT_EQ(0, find_index_file(handle, &icb));
  return icb;
}

// A field of an in-memory data file.
struct FieldSpec {
  const char* name;
  char type;
  uint32_t width;
};

// A DataControlBlock over a descriptor image built from `fields`, for the
// compiler alone (nothing is registered or written).
class FakeDataFile {
 public:
  explicit FakeDataFile(const std::vector<FieldSpec>& fields) {
    image_.assign(32 + 32 * fields.size() + 1, 0);
    uint32_t record = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* d = image_.data() + 32 * (i + 1);
      std::strncpy(reinterpret_cast<char*>(d), fields[i].name, 10);
      d[11] = uint8_t(fields[i].type);
      if (fields[i].width < 256) {
        d[16] = uint8_t(fields[i].width);
      } else {
        ix3::store_u16le(d + 18, uint16_t(fields[i].width));
      }
      record += fields[i].width;
    }
    image_.back() = 0x0D;
    ix3::store_u16le(image_.data() + 8, uint16_t(image_.size()));
    ix3::store_u16le(image_.data() + 10, uint16_t(record));
    dcb_.head.kind_flags = kKindData;
    dcb_.head.per_kind = int32_t(fields.size());
    dcb_.image = image_.data();
    dcb_.image_size = uint32_t(image_.size());
  }
  DataControlBlock* dcb() { return &dcb_; }

 private:
  std::vector<uint8_t> image_;
  DataControlBlock dcb_{};
};

// A zero-filled control block as creation lays it out: expression (as
// creation stores it, upper-cased) and key flags, bound to a data file.
inline std::unique_ptr<IndexControlBlock> creation_image(const std::string& expression,
                                                         uint32_t flags) {
  auto icb = std::make_unique<IndexControlBlock>();
  std::memset(icb.get(), 0, sizeof(IndexControlBlock));
  icb->head.per_kind = 7;  // any data handle but -1
  for (size_t i = 0; i < expression.size() && i < 159; ++i) {
    const char c = expression[i];
    icb->header[ix3::kOffExpression + i] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  ix3::store_u32le(icb->header + ix3::kOffKeyFlags, flags);
  return icb;
}

}  // namespace tarvex::test
