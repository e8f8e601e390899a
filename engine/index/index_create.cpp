// CREATE_INDEX_XB and COPY_INDEX_HEADER_XB: lay out a new, empty, closed
// index file, 1024 header bytes and one zero node written in one transfer.
//
// The header is laid out in a zero-filled creation image shaped like an
// IndexControlBlock, so that the key-expression compiler (system variable 21)
// sees the same block at creation as at reindex. Every check runs before the
// file is created, so a refused creation leaves nothing on disk.
#include <cstring>

#include "data/data_file.h"
#include "core/engine_state.h"
#include "index/index_operations.h"
#include "index/index_file.h"
#include "platform/nls.h"
#include "platform/services.h"

namespace tarvex {

using namespace ix3;

namespace {

constexpr uint32_t kCreateOpenMode = 0x12;  // read and write, no sharing
constexpr uint32_t kPlatformDefault = 0xFFFFFFFF;

// Code page, country code and table of a collating sort id, asked of the
// platform where the pack leaves them open. The services' statuses.
[[nodiscard]] int32_t national_setup(const CreateIndexPack* pack, uint32_t* code_page,
                                     uint32_t* country, uint8_t* table) {
  const uint32_t charset = (pack->key_flags & kFlagCharset) != 0 ? 1 : 0;
  *code_page = pack->code_page == kPlatformDefault ? 0 : pack->code_page;
  *country = pack->country_code == kPlatformDefault ? 0 : pack->country_code;
  if (*code_page == 0 || *country == 0) {
    if (int32_t status = os::country_info(code_page, country, charset)) return status;
  }
  if (pack->collate_table != nullptr) {
    std::memcpy(table, pack->collate_table, ix3::kCollateTableSize);
    return 0;
  }
  return os::collate_table(*code_page, *country, table, charset);
}

// Key length of the new index into the header (steps that need the image).
[[nodiscard]] int32_t lay_out_key(IndexControlBlock* image, DataControlBlock* dcb,
                                  uint32_t pack_flags, uint32_t* length) {
  if (dcb == nullptr) {
    *length = (pack_flags & kKeyLengthByteMask) >> kKeyLengthByteShift;
    return 0;
  }
  const intptr_t compiler = sysvar(TX_SYSVAR_KEY_COMPILE);
  if (compiler == 0) return TX_NO_KEY_COMPILER;
  if (int32_t status = reinterpret_cast<TxKeyCompileFn>(compiler)(dcb, image, length)) {
    return status;
  }
  if (*length == 0) return TX_BAD_KEY_LENGTH;
  if ((pack_flags & kFlagDuplicates) != 0) *length += kEnumeratorSize;
  return 0;
}

// Writes header and zero node into a new file. The file stays on disk when
// the write fails; the first failure wins over the close's.
[[nodiscard]] int32_t write_new_file(const char* name, const uint8_t* bytes, uint32_t size) {
  if (int32_t status = os::create_file(name)) return status;
  int32_t handle = 0;
  if (int32_t status = os::open_file(name, kCreateOpenMode, &handle)) return status;
  const int32_t status = os::write_at(handle, 0, bytes, size);
  const int32_t closed = os::close_file(handle);
  return status != 0 ? status : closed;
}

[[nodiscard]] int32_t create_index(const CreateIndexPack* pack) {
  // 1. The data file, or the key length of an index without one.
  DataControlBlock* dcb = nullptr;
  if (pack->data_handle == -1) {
    if ((pack->key_flags & kKeyLengthByteMask) == 0) return TX_BAD_KEY_LENGTH;
  } else if (int32_t status = find_data_file(pack->data_handle, &dcb)) {
    return status;
  }
  // 2. Sort id.
  const uint32_t sort = pack->key_flags & kSortIdMask;
  if (!(sort <= kSortUnsigned32 || (sort >= kSortCallerFirst && sort <= kSortCallerLast))) {
    return TX_BAD_SORT_FUNCTION;
  }
  // 3. National language set-up for the collating sort ids.
  uint32_t code_page = 0, country = 0;
  uint8_t table[ix3::kCollateTableSize] = {};
  const bool collating = uses_collate_table(sort);
  if (collating) {
    if (int32_t status = national_setup(pack, &code_page, &country, table)) return status;
  }
  // 4. Node size.
  if (!valid_node_size(pack->node_size)) return TX_BAD_NODE_SIZE;
  // 5. The creation image: the block, then header and zero node as written.
  const uint32_t file_size = kHeaderSize + pack->node_size;
  void* memory = nullptr;
  if (int32_t status = os::allocate(uint32_t(sizeof(IndexControlBlock)) + file_size, &memory)) {
    return status;
  }
  auto* image = static_cast<IndexControlBlock*>(memory);
  uint8_t* file_bytes = reinterpret_cast<uint8_t*>(image + 1);
  image->node = file_bytes + kHeaderSize;
  image->cache = nullptr;
  image->node_size = pack->node_size;
  image->head.per_kind = pack->data_handle;
  uint8_t* header = image->header;

  int32_t status = 0;
  uint32_t length = 0;
  const uint32_t max_path = platform_info().max_path;
  char* expression = reinterpret_cast<char*>(header + kOffExpression);
  const char* text = pack->expression != nullptr ? pack->expression : "";
  // 6. File name.
  if (pack->name == nullptr || strnlen(pack->name, max_path) >= max_path) {
    status = TX_NAME_TOO_LONG;
  } else if (strnlen(text, kExpressionSize) == kExpressionSize) {
    status = TX_EXPRESSION_TOO_LONG;  // 7. expression, upper-cased, zero-filled
  } else {
    std::strcpy(expression, text);
    uint32_t text_length = 0;
    status = nls::upper_case_and_pad(expression, kExpressionSize, &text_length);
  }
  if (status == 0) {
    // 8. Collate table and key flags.
    if (collating) {
      std::memcpy(header + kOffCollateTable, table, ix3::kCollateTableSize);
      store_u32le(header + kOffTableSize, ix3::kCollateTableSize);
      store_u32le(header + kOffCodePage, code_page);
      store_u32le(header + kOffCountry, country);
    }
    store_u32le(header + kOffKeyFlags, pack->key_flags & ~kKeyLengthByteMask);
    // 9, 10. Key length.
    status = lay_out_key(image, dcb, pack->key_flags, &length);
    if (status == 0 && length > kMaxKeyLength) status = TX_BAD_KEY_LENGTH;
  }
  if (status == 0) {
    // 11. The rest of the header; root, key count and free head stay 0.
    store_u32le(header + kOffSignature, kSignature);
    store_u32le(header + kOffNodeSize, pack->node_size);
    store_u32le(header + kOffKeyLength, length);
    store_u32le(header + kOffKeysPerNode, keys_per_node(pack->node_size, length));
    store_u32le(header + kOffNextNode, 1);
    // Empty, the index is in step with its table as the table stands now.
    if (dcb != nullptr) store_u32le(header + kOffTableGeneration, pack_generation(dcb));
    // 12. The file.
    std::memcpy(file_bytes, header, kHeaderSize);
    status = write_new_file(pack->name, file_bytes, file_size);
  }
  // 13. A failed release changes nothing the caller can see: the file is made.
  (void)os::release(memory);
  return status;
}

}  // namespace

int32_t op_create_index_xb(void* pack) {
  return create_index(static_cast<const CreateIndexPack*>(pack));
}

int32_t op_copy_index_header_xb(void* pack) {
  const auto* copy = static_cast<const CopyPack*>(pack);
  IndexControlBlock* icb = nullptr;
  if (int32_t status = find_index_file(copy->handle, &icb)) return status;
  CreateIndexPack create{};
  create.func = CREATE_INDEX_XB;
  create.name = copy->file_name;
  create.expression = reinterpret_cast<const char*>(icb->header + kOffExpression);
  create.data_handle = data_handle(icb);
  create.key_flags = key_flags(icb);
  create.code_page = header_u32(icb, kOffCodePage);
  create.country_code = header_u32(icb, kOffCountry);
  create.collate_table = collate_table(icb);
  create.node_size = icb->node_size;
  return create_index(&create);
}

}  // namespace tarvex
