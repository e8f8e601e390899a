/*
 * Prepares a table for reading as typed UTF-8 values. open resolves the code page, builds a field
 * layout from the engine's fields and decodes each field name. After that, value turns one field
 * of a record's bytes into a value and replaces a memo reference with the memo's decoded text.
 * open must succeed before value is called, and the DataTable it was given must outlive the
 * object, which keeps a pointer to it.
 */
#include "table_values.h"

#include <cstdio>

#include "report.h"
#include "status_names.h"

namespace tarvex_cli {
namespace {

// These are the header bytes read directly: the language driver byte, the fixed header before the
// field descriptors, each descriptor's size, and the name at its start.
constexpr uint32_t kOffLanguageDriver = 29;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kNameSize = 11;

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The field names as the header stores them, case and all (the engine
// gives them upper-cased, the way it compares them); empty when the header
// cannot be read.
std::vector<std::string> stored_names(const std::string& data_file, size_t count) {
  RawFile raw;
  std::string header;
  const auto size = static_cast<uint32_t>(count * kDescriptorSize);
  if (raw.open(data_file) != 0 || raw.read(kHeaderSize, size, &header) != 0 ||
      header.size() != size) {
    return {};
  }
  std::vector<std::string> names;
  for (size_t k = 0; k < count; ++k) {
    // Descriptors start right after the fixed header, and a name ends at its first NUL, so NAME
    // followed by seven NULs gives NAME. A failed or short read gives no names at all.
    const std::string name = header.substr(k * kDescriptorSize, kNameSize);
    names.push_back(name.substr(0, name.find('\0')));
  }
  return names;
}

}  // namespace

uint8_t language_driver_id(const std::string& data_file) {
  RawFile raw;
  std::string byte;
  if (raw.open(data_file) != 0 || raw.read(kOffLanguageDriver, 1, &byte) != 0 || byte.empty()) {
    return 0;
  }
  return static_cast<uint8_t>(byte[0]);
}

int TableValues::open(const DataTable& table, const std::string& encoding) {
  using namespace tarvex_values;
  table_ = &table;
  std::string problem;
  code_page_ =
      resolve_code_page(table.file(), language_driver_id(table.file()), encoding, &problem);
  // An unrecognised .cpg or driver id is only a warning; open goes on with whatever code page
  // resolve_code_page returned.
  if (!problem.empty()) warn(table.file(), problem);
  std::string error;
  if (!codec_.open(code_page_.iconv_name, &error)) {
    return fail(table.file(), error + "; name another with --encoding");
  }
  // Layout and names are reset, so a second open does not append to the fields of the first.
  layout_ = TableLayout{};
  layout_.field_flags = version_has_field_flags(static_cast<uint8_t>(table.stat().version));
  names_.clear();
  std::vector<std::string> stored = stored_names(table.file(), table.fields().size());
  for (const Field& field : table.fields()) {
    FieldLayout laid;
    laid.name = field.name;
    laid.type = field.type;
    laid.width = field.width;
    laid.decimals = field.decimals;
    laid.offset = field.offset;
    // A descriptor's byte 18 is kept as flags only for versions that have field flags.
    laid.flags = layout_.field_flags ? field.byte18 : 0;
    layout_.fields.push_back(laid);
    std::string name;
    const size_t k = layout_.fields.size() - 1;
    // Upper-casing is the engine's way of comparing; the stored name is
    // the same one when it agrees.
    const bool same = k < stored.size() && upper_ascii(stored[k]) == field.name;
    codec_.decode(same ? stored[k] : field.name, &name);
    names_.push_back(name);
  }
  // Null bits are assigned only once every field is laid out.
  assign_null_bits(&layout_);
  return kExitOk;
}

bool TableValues::value(uint32_t number, size_t index, const std::string& record,
                        tarvex_values::Value* value, std::string* error) {
  using namespace tarvex_values;
  const std::string where = "record " + std::to_string(number) + ", ";
  if (!decode_field(layout_, index, record, codec_, value, error)) {
    *error = where + *error;
    return false;
  }
  const FieldLayout& field = layout_.fields[index];
  // Non-memo fields, and memo fields of a table without a memo file, keep the value as decoded; a
  // null reference means no memo.
  if (!is_memo_reference(layout_, field) || !table_->has_memo_file()) return true;
  if (value->kind == ValueKind::kNull) return true;
  // The decoded reference holds the memo's block number in its integer.
  const auto block = static_cast<uint32_t>(value->integer);
  std::string text;
  if (int32_t status = table_->read_memo(block, &text)) {
    *value = Value{};
    *error = where + "field " + field.name + ": memo " + std::to_string(block) +
             " cannot be read: status " + describe_status(status);
    return false;
  }
  value->kind = ValueKind::kText;
  codec_.decode(text, &value->text);
  return true;
}

}  // namespace tarvex_cli
