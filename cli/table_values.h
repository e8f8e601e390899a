// A table's records as typed values in UTF-8: its code page (a .cpg beside
// it, header byte 29, or --encoding), its field layout with the null flags,
// and the memo texts, through the value layer (values/).
#pragma once

#include <string>

#include "code_page.h"
#include "engine_files.h"
#include "field_value.h"
#include "text_codec.h"

namespace tarvex_cli {

class TableValues {
 public:
  // Reads the language driver id, resolves the code page (`encoding`, when
  // not empty, overrides) and lays out the fields. kExitOk, or kExitFailed
  // (or kExitUsage for an encoding iconv does not know) with the message
  // given; a .cpg or id that names nothing known is a warning.
  int open(const DataTable& table, const std::string& encoding);

  const tarvex_values::CodePage& code_page() const { return code_page_; }
  const tarvex_values::TableLayout& layout() const { return layout_; }
  // The field's name as UTF-8 (names are bytes in the table's code page).
  const std::string& name(size_t index) const { return names_[index]; }

  // The value of field `index`; a memo reference becomes the memo's text
  // (null for no memo). False, with *error naming the record and field,
  // when the bytes or the memo cannot be read; *value is then null.
  bool value(uint32_t number, size_t index, const std::string& record, tarvex_values::Value* value,
             std::string* error);

 private:
  const DataTable* table_ = nullptr;
  tarvex_values::CodePage code_page_;
  tarvex_values::TableLayout layout_;
  tarvex_values::TextCodec codec_;
  std::vector<std::string> names_;
};

// Header byte 29 of the data file; 0 when it cannot be read.
uint8_t language_driver_id(const std::string& data_file);

}  // namespace tarvex_cli
