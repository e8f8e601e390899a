// The key-expression compiler: turns an expression such as
// "SUBSTR(LNAME,1,4)+UPPER(FNAME)" into the key part descriptors of the index
// header.
//
//   expression = term { "+" term }
//   term       = factor | UPPER factor        (UPPER marks 'C' parts: 0xC3)
//   factor     = "(" expression ")" | field name | SUBSTR(field,start,count)
//
// Tokens: bytes 0x01-0x20 are skipped; a letter starts a name that runs over
// every byte from 0x30 up; any other byte is a token of its own; NUL ends the
// text. Names are looked up in a small symbol table (SUBSTR, UPPER, then the
// fields met so far, newest first) and otherwise among the data file's fields.
//
// Running out of text while another token is sought ends the compilation
// successfully with the parts gathered so far ("LNAME+" is LNAME); text after
// a complete expression that does not start with "+" is ignored. Only an
// empty text is an error (8541). Stored expressions are recompiled by
// reindex under the same rules, so they always give the same parts.
#include <cstring>

#include "data/data_file.h"
#include "index/builtin_routines.h"
#include "platform/nls.h"

namespace tarvex {

using namespace ix3;

namespace {

constexpr int kTokenField = -2;
constexpr int kTokenSubstr = -10;
constexpr int kTokenUpper = -11;
constexpr uint32_t kMaxNameLength = 10;
constexpr uint32_t kSymbolCount = 18;  // SUBSTR, UPPER and 16 fields
constexpr int32_t kEndOfText = TX_EMPTY_EXPRESSION;

struct Symbol {
  char name[kMaxNameLength];  // NUL-padded
  int code;
  FieldInfo field;
};

class Compiler {
 public:
  Compiler(const DataControlBlock* dcb, uint8_t* header) : dcb_(dcb), header_(header) {
    std::memcpy(text_, header + kOffExpression, kExpressionSize);
    integer_sort_ = is_integer_sort(load_u32le(header + kOffKeyFlags) & kSortIdMask);
    std::memcpy(symbols_[0].name, "SUBSTR\0\0\0", kMaxNameLength);
    symbols_[0].code = kTokenSubstr;
    std::memcpy(symbols_[1].name, "UPPER\0\0\0\0", kMaxNameLength);
    symbols_[1].code = kTokenUpper;
  }

  [[nodiscard]] int32_t run(uint32_t* key_length) {
    if (int32_t status = next_token()) return status;  // an empty text fails here
    int32_t status = expression();
    if (status == kEndOfText) status = 0;
    if (status == 0) *key_length = key_length_;
    return status;
  }

 private:
  [[nodiscard]] int32_t next_token() {
    while (text_[at_] >= 0x01 && text_[at_] <= 0x20) ++at_;
    const uint8_t c = text_[at_];
    if (c == 0) return kEndOfText;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      token_ = c;
      ++at_;
      return 0;
    }
    char name[kMaxNameLength] = {};
    uint32_t length = 0;
    for (; text_[at_] >= 0x30; ++at_, ++length) {
      if (length == kMaxNameLength) return TX_EXPRESSION_NAME_TOO_LONG;
      name[length] = char(text_[at_]);
    }
    for (int i = int(symbol_count_) - 1; i >= 0; --i) {
      if (std::memcmp(symbols_[i].name, name, kMaxNameLength) == 0) {
        token_ = symbols_[i].code;
        current_ = &symbols_[i];
        return 0;
      }
    }
    FieldInfo field{};
    if (field_by_name(dcb_, name, &field) != 0) return TX_UNKNOWN_NAME;
    // Other writers' tables may have records shorter than their fields; a
    // key part from such a field would be read past the record.
    if (field.record_offset + field.width > record_length(dcb_)) return TX_FIELD_BEYOND_RECORD;
    if (symbol_count_ == kSymbolCount) return TX_TOO_MANY_PARTS;
    Symbol& added = symbols_[symbol_count_++];
    std::memcpy(added.name, name, kMaxNameLength);
    added.code = kTokenField;
    added.field = field;
    token_ = kTokenField;
    current_ = &added;
    return 0;
  }

  [[nodiscard]] int32_t expression() {
    if (int32_t status = term()) return status;
    while (token_ == '+') {
      if (int32_t status = next_token()) return status;
      if (int32_t status = term()) return status;
    }
    return 0;
  }

  [[nodiscard]] int32_t term() {
    if (token_ != kTokenUpper) return factor();
    if (int32_t status = next_token()) return status;
    ++upper_depth_;
    const int32_t status = factor();
    --upper_depth_;
    return status;
  }

  [[nodiscard]] int32_t factor() {
    if (token_ == '(') {
      if (int32_t status = next_token()) return status;
      if (int32_t status = expression()) return status;
      if (token_ != ')') return TX_EXPRESSION_SYNTAX;
    } else if (token_ == kTokenField) {
      if (int32_t status = field_part(current_->field)) return status;
    } else if (token_ == kTokenSubstr) {
      if (int32_t status = substr_part()) return status;
    } else {
      return TX_UNKNOWN_NAME;
    }
    return next_token();
  }

  uint8_t part_type(const FieldInfo& field) const {
    return field.type == 'C' && upper_depth_ > 0 ? uint8_t('C' | kUpperBit) : field.type;
  }

  void add_part(uint8_t type, uint32_t length, uint32_t offset) {
    uint8_t* part = header_ + kOffKeyParts + part_count_ * kPartSize;
    part[kPartType] = type;
    part[kPartLength] = uint8_t(length);
    store_u16le(part + kPartOffset, uint16_t(offset));
    store_u32le(header_ + kOffPartCount, ++part_count_);
    key_length_ += length;
  }

  [[nodiscard]] int32_t field_part(const FieldInfo& field) {
    if (integer_sort_ && part_count_ > 0) return TX_TOO_MANY_PARTS;
    if (part_count_ == kMaxParts) return TX_TOO_MANY_PARTS;
    if (field.width > kMaxKeyLength) return TX_BAD_KEY_LENGTH;
    if (!integer_sort_) {
      add_part(part_type(field), field.width, field.data_offset);
      return 0;
    }
    const uint32_t sort = load_u32le(header_ + kOffKeyFlags) & kSortIdMask;
    add_part(part_type(field), sort <= kSortUnsigned16 ? 2 : 4, field.data_offset);
    // The source width goes into the slot after the part, outside the count.
    store_u32le(header_ + kOffKeyParts + part_count_ * kPartSize, field.width);
    return 0;
  }

  // Finds `wanted` among the `span` characters from text_[at_] on and moves
  // past it; false when it is missing or a NUL comes first.
  bool expect_within(uint8_t wanted, uint32_t span) {
    for (uint32_t i = 0; i < span; ++i) {
      const uint8_t c = text_[at_ + i];
      if (c == 0) return false;
      if (c == wanted) {
        at_ += i + 1;
        return true;
      }
    }
    return false;
  }

  // A positive decimal number from text_[at_]; at_ stops on the character
  // that ended it.
  bool positive_number(int32_t* value) {
    const char* start = reinterpret_cast<const char*>(text_ + at_);
    const char* stop = start;
    *value = nls::decimal_parse(start, 0, &stop);
    at_ += uint32_t(stop - start);
    return *value > 0;
  }

  [[nodiscard]] int32_t substr_part() {
    if (integer_sort_) return TX_BAD_SUBSTR;
    if (part_count_ == kMaxParts) return TX_TOO_MANY_PARTS;
    ++at_;  // the opening parenthesis, not examined
    if (int32_t status = next_token()) return status;
    if (token_ != kTokenField) return TX_EXPRESSION_SYNTAX;
    const FieldInfo field = current_->field;
    int32_t start = 0, count = 0;
    if (!expect_within(',', 5) || !positive_number(&start)) return TX_BAD_SUBSTR;
    if (!expect_within(',', 6) || !positive_number(&count)) return TX_BAD_SUBSTR;
    if (!expect_within(')', 6)) return TX_BAD_SUBSTR;
    if (int64_t(start) + count - 1 > int64_t(field.width)) return TX_SUBSTR_BEYOND_FIELD;
    add_part(part_type(field), uint32_t(count), field.data_offset + uint32_t(start) - 1);
    return 0;
  }

  const DataControlBlock* dcb_;
  uint8_t* header_;
  // The expression field plus zero bytes, so that every scan, even one that
  // skips a character without looking at it, ends on a NUL inside the buffer.
  uint8_t text_[kExpressionSize + 16] = {};
  uint32_t at_ = 0;
  bool integer_sort_ = false;
  int token_ = 0;
  Symbol symbols_[kSymbolCount] = {};
  uint32_t symbol_count_ = 2;
  Symbol* current_ = nullptr;
  int upper_depth_ = 0;
  uint32_t part_count_ = 0;
  uint32_t key_length_ = 0;
};

}  // namespace

int32_t builtin_key_compile_routine(void* data_control_block, void* index_control_block,
                                    uint32_t* key_length) {
  auto* icb = static_cast<IndexControlBlock*>(index_control_block);
  if (data_handle(icb) == -1 || data_control_block == nullptr) return TX_NO_DATA_FILE;
  Compiler compiler(static_cast<const DataControlBlock*>(data_control_block), icb->header);
  return compiler.run(key_length);
}

}  // namespace tarvex
