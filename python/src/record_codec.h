// Python values in and out of a table's records, through the shared value
// layer (values/): C is str in the table's code page, N and F int or
// decimal.Decimal (float on request), D datetime.date, T datetime.datetime,
// L bool or None, memos str (M) or bytes (B, G, P), the binary types their
// Python equivalents. Every method needs the interpreter lock (the codec's
// iconv state is guarded by it).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "code_page.h"
#include "data_file.h"
#include "decimal_maker.h"
#include "field_value.h"
#include "plain_fields.h"
#include "text_codec.h"

namespace tarvex_py {

// A value that cannot go into its field: the message names the field.
struct FieldError {
  std::string message;
};

// A memo to write before the record: its bytes and the field to receive
// its block number.
struct PendingMemo {
  size_t field = 0;
  std::string bytes;
};

// The UTF-8 of a str; false for text that has none (a lone surrogate).
bool utf8_of(pybind11::handle text, std::string* utf8);

class RecordCodec {
 public:
  // `encoding` overrides the table's code page (.cpg, byte 29) when not empty.
  RecordCodec(const DataFile& table, const std::string& table_path, uint8_t driver_id,
              const std::string& encoding, bool decimal_as_float);

  const std::string& code_page() const { return code_page_.iconv_name; }
  tarvex_values::CodePageSource code_page_source() const { return code_page_.source; }
  const tarvex_values::TableLayout& layout() const { return layout_; }

  // Field `index` of `record` as a Python object; a memo field yields its
  // block number (memo_block) for the caller to read, and None here.
  pybind11::object decode(size_t index, std::string_view record, uint32_t* memo_block);
  // A memo's bytes as the field's Python value (str for M, else bytes).
  pybind11::object decode_memo(size_t index, const std::string& bytes);

  // Stores `value` into field `index` of *record; a memo value is left in
  // *memos for the caller to add. Throws FieldError naming the field.
  void encode(size_t index, pybind11::handle value, std::string* record,
              std::vector<PendingMemo>* memos);
  // The memo block number into a memo field.
  void set_memo_block(size_t index, uint32_t block, std::string* record);

  bool is_memo(size_t index) const { return memo_[index]; }
  // Index of the field called `name` (case-insensitive), or -1.
  int find_field(const std::string& name) const;

 private:
  // The fast way a field's values take (plain_fields.h), when they may.
  enum class Plain : uint8_t { kNone, kText, kNumber, kDate };

  tarvex_values::TableLayout layout_;
  std::vector<Plain> plain_;
  tarvex_values::CodePage code_page_;
  tarvex_values::TextCodec codec_;
  std::vector<bool> memo_;
  std::unordered_map<std::string, int> by_name_;  // as stored and upper case
  bool decimal_as_float_ = false;
  DecimalMaker decimals_;
};

}  // namespace tarvex_py
