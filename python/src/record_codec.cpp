/*
 * RecordCodec converts between Python objects and one table's record bytes, one field at a time.
 * The constructor copies the DataFile's fields into a value-layer layout, assigns null bits, marks
 * memo references, builds a name map, resolves and opens the code page, and chooses a plain fast
 * path per field. decode() and encode() try that fast path first and fall back to the general
 * tv::decode_field / tv::encode_field, whose failures become FieldError. A memo field decodes to
 * None and reports its block number; on encode it queues a PendingMemo, and the caller writes the
 * block number back later with set_memo_block().
 */
#include "record_codec.h"

#include <datetime.h>

#include <cstring>

#include "code_page.h"
#include "engine_calls.h"

namespace py = pybind11;
namespace tv = tarvex_values;

namespace tarvex_py {
namespace {

// datetime.h gives each source file its own PyDateTimeAPI pointer, so this file's pointer and the
// one in plain_fields must each be imported. Both fail with a Python error set.
void import_datetime() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
  if (!import_plain_dates()) throw py::error_already_set();
}

std::string upper(std::string text) {
  // Casting to unsigned char keeps bytes above 127 valid arguments for toupper.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// On failure, for example a str that holds lone surrogates, the Python error is cleared and false
// is returned, so the caller can word its own FieldError.
bool utf8_of(py::handle text, std::string* utf8) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (bytes == nullptr) {
    PyErr_Clear();
    return false;
  }
  utf8->assign(bytes, static_cast<size_t>(size));
  return true;
}

RecordCodec::RecordCodec(const DataFile& table, const std::string& table_path, uint8_t driver_id,
                         const std::string& encoding, bool decimal_as_float)
    : decimal_as_float_(decimal_as_float) {
  import_datetime();
  if (!decimals_.open()) throw py::error_already_set();
  // Field flags are read only for table versions that have them; for older versions every field
  // gets flags 0.
  layout_.field_flags = tv::version_has_field_flags(static_cast<uint8_t>(table.version()));
  for (const Field& field : table.fields()) {
    tv::FieldLayout f;
    f.name = field.name;
    f.type = field.type;
    f.width = field.width;
    f.decimals = field.decimals;
    f.offset = field.offset;
    f.flags = layout_.field_flags ? field.flags : 0;
    layout_.fields.push_back(f);
  }
  // This must run after all fields are in the layout and before the memo test and the plain choice
  // below, both of which depend on the assigned null bits.
  tv::assign_null_bits(&layout_);
  for (const tv::FieldLayout& f : layout_.fields) {
    memo_.push_back(tv::is_memo_reference(layout_, f));
  }
  for (size_t i = layout_.fields.size(); i-- > 0;) {  // the first of equal names wins
    by_name_[layout_.fields[i].name] = static_cast<int>(i);
    // Each field is entered under its stored name and under its upper-case name. For fields "Name"
    // then "NAME": i=1 maps "NAME" to 1, then i=0 maps "Name" and "NAME" to 0.
    by_name_[upper(layout_.fields[i].name)] = static_cast<int>(i);
  }
  std::string problem;
  code_page_ = tv::resolve_code_page(table_path, driver_id, encoding, &problem);
  std::string error;
  // If the converter cannot open the resolved code page, construction fails with a ValueError that
  // names the code page and gives the converter's reason.
  if (!codec_.open(code_page_.iconv_name, &error)) {
    throw py::value_error("encoding " + code_page_.iconv_name + ": " + error);
  }
  for (const tv::FieldLayout& f : layout_.fields) {
    Plain plain = Plain::kNone;
    // Fields with a null bit, or that extend past the record length, take only the general way.
    // Text needs a code page that keeps ASCII, because the plain path copies bytes unchanged.
    if (f.null_bit < 0 && f.offset + f.width <= table.record_length()) {
      if (f.type == 'C' && codec_.keeps_ascii()) plain = Plain::kText;
      if (f.type == 'N' || f.type == 'F') plain = Plain::kNumber;
      if (f.type == 'D') plain = Plain::kDate;
    }
    plain_.push_back(plain);
  }
}

int RecordCodec::find_field(const std::string& name) const {
  auto found = by_name_.find(name);
  // A name with no exact match is retried in upper case, so "name" finds the "NAME" entry. The
  // result is -1 when neither form is present.
  if (found == by_name_.end()) found = by_name_.find(upper(name));
  return found == by_name_.end() ? -1 : found->second;
}

py::object RecordCodec::decode(size_t index, std::string_view record, uint32_t* memo_block) {
  *memo_block = 0;
  const tv::FieldLayout& field = layout_.fields[index];
  // The record's own size is checked as well, because a record shorter than the layout must go the
  // general way.
  if (plain_[index] != Plain::kNone && field.offset + field.width <= record.size()) {
    const std::string_view bytes = record.substr(field.offset, field.width);
    PyObject* plain = nullptr;
    switch (plain_[index]) {
      case Plain::kText:
        plain = read_plain_text(bytes);
        break;
      case Plain::kNumber:
        plain = read_plain_number(bytes, &decimals_, decimal_as_float_);
        break;
      case Plain::kDate:
        plain = read_plain_date(bytes);
        break;
      case Plain::kNone:
        break;
    }
    if (plain != nullptr) return py::reinterpret_steal<py::object>(plain);
    // A null result with no error set only means the bytes are not plain, so decoding continues
    // with the general decoder.
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  tv::Value value;
  std::string error;
  if (!tv::decode_field(layout_, index, record, codec_, &value, &error)) throw FieldError{error};
  // Memo references decode to None. The block number is passed out only when the value layer read
  // an integer; otherwise it stays 0.
  if (memo_[index]) {
    if (value.kind == tv::ValueKind::kInteger) *memo_block = static_cast<uint32_t>(value.integer);
    return py::none();
  }
  switch (value.kind) {
    case tv::ValueKind::kNull:
      return py::none();
    case tv::ValueKind::kText:
      // "replace" turns invalid UTF-8 into U+FFFD instead of raising.
      return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
          value.text.data(), static_cast<Py_ssize_t>(value.text.size()), "replace"));
    case tv::ValueKind::kInteger:
      return py::int_(value.integer);
    case tv::ValueKind::kDecimal:
      if (decimal_as_float_) return py::float_(std::strtod(value.text.c_str(), nullptr));
      // The Decimal is built from the stored text, so every digit is kept; the float path above
      // may round.
      return py::reinterpret_borrow<py::object>(decimals_.type())(py::str(value.text));
    case tv::ValueKind::kDouble:
      return py::float_(value.real);
    case tv::ValueKind::kDate:
      return py::reinterpret_steal<py::object>(PyDate_FromDate(value.year, value.month, value.day));
    case tv::ValueKind::kDateTime: {
      // The milliseconds since midnight are split into parts. For 45296789 this gives 12 h, 34
      // min, 56 s and 789000 µs.
      const uint32_t ms = value.millisecond;
      return py::reinterpret_steal<py::object>(PyDateTime_FromDateAndTime(
          value.year, value.month, value.day, static_cast<int>(ms / 3600000),
          static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
          static_cast<int>(ms % 1000 * 1000)));
    }
    case tv::ValueKind::kLogical:
      return py::bool_(value.logical);
    case tv::ValueKind::kBytes:
      return py::bytes(value.text);
  }
  return py::none();
}

py::object RecordCodec::decode_memo(size_t index, const std::string& bytes) {
  // Only 'M' memos are text in the code page; any other memo type is returned as raw bytes.
  if (layout_.fields[index].type != 'M') return py::bytes(bytes);
  std::string utf8;
  (void)codec_.decode(bytes, &utf8);  // an unmapped byte reads as U+FFFD
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

void RecordCodec::encode(size_t index, py::handle object, std::string* record,
                         std::vector<PendingMemo>* memos) {
  const tv::FieldLayout& field = layout_.fields[index];
  auto refuse = [&](const std::string& why) -> void {
    throw FieldError{"field " + field.name + ": " + why};
  };
  // A non-None str or bytes value becomes a PendingMemo, to be written after the record. An empty
  // value falls through and is written as null, because it is neither None nor an int.
  if (memo_[index] && !object.is_none()) {
    PendingMemo memo{index, {}};
    if (PyUnicode_Check(object.ptr())) {
      std::string bad, text;
      if (!utf8_of(object, &text)) refuse("the text is not valid Unicode");
      if (!codec_.encode(text, &memo.bytes, &bad)) {
        refuse("'" + bad + "' cannot be written in code page " + codec_.code_page());
      }
    } else if (PyBytes_Check(object.ptr())) {
      memo.bytes.assign(PyBytes_AS_STRING(object.ptr()),
                        static_cast<size_t>(PyBytes_GET_SIZE(object.ptr())));
    } else {
      refuse("a memo takes str or bytes, not " + std::string(Py_TYPE(object.ptr())->tp_name));
    }
    if (!memo.bytes.empty()) {
      memos->push_back(std::move(memo));
      return;
    }
  }
  PyObject* o = object.ptr();
  // A plain writer returns false without writing anything, so the general encoder below starts
  // from an untouched field.
  if (plain_[index] != Plain::kNone && field.offset + field.width <= record->size()) {
    char* bytes = record->data() + field.offset;
    bool written = false;
    switch (plain_[index]) {
      case Plain::kText:
        written = write_plain_text(o, bytes, field.width);
        break;
      case Plain::kNumber:
        written = write_plain_number(o, decimals_.type(), field.decimals, bytes, field.width);
        break;
      case Plain::kDate:
        written = write_plain_date(o, bytes, field.width);
        break;
      case Plain::kNone:
        break;
    }
    if (written) return;
  }
  tv::Value value;
  // For a memo field, only an int reaches the value layer as an integer, which is the block
  // reference; everything else becomes null.
  if (o == Py_None || (memo_[index] && !PyLong_Check(o))) {
    value.kind = tv::ValueKind::kNull;
  } else if (PyBool_Check(o)) {
    value.kind = tv::ValueKind::kLogical;
    value.logical = o == Py_True;
  } else if (PyLong_Check(o)) {
    int overflow = 0;
    value.integer = PyLong_AsLongLongAndOverflow(o, &overflow);
    // An int beyond 64 bits goes on as decimal text, so the field's width decides whether it fits
    // or is refused.
    if (overflow != 0) {
      value.kind = tv::ValueKind::kDecimal;
      value.text = py::str(object).cast<std::string>();
    } else {
      value.kind = tv::ValueKind::kInteger;
    }
  } else if (PyFloat_Check(o)) {
    value.kind = tv::ValueKind::kDouble;
    value.real = PyFloat_AS_DOUBLE(o);
  } else if (PyObject_IsInstance(o, decimals_.type()) == 1) {
    // NaN and infinities are refused. The 'f' format gives plain digits with no exponent, so
    // Decimal('1E+3') becomes '1000'.
    if (!object.attr("is_finite")().cast<bool>()) refuse("the value is not a finite number");
    value.kind = tv::ValueKind::kDecimal;
    value.text = py::str(object.attr("__format__")("f")).cast<std::string>();
  } else if (PyDateTime_Check(o)) {
    value.kind = tv::ValueKind::kDateTime;
    value.year = PyDateTime_GET_YEAR(o);
    value.month = PyDateTime_GET_MONTH(o);
    value.day = PyDateTime_GET_DAY(o);
    value.millisecond = static_cast<uint32_t>(
        PyDateTime_DATE_GET_HOUR(o) * 3600000 + PyDateTime_DATE_GET_MINUTE(o) * 60000 +
        PyDateTime_DATE_GET_SECOND(o) * 1000 + PyDateTime_DATE_GET_MICROSECOND(o) / 1000);
  } else if (PyDate_Check(o)) {
    value.kind = tv::ValueKind::kDate;
    value.year = PyDateTime_GET_YEAR(o);
    value.month = PyDateTime_GET_MONTH(o);
    value.day = PyDateTime_GET_DAY(o);
  } else if (PyUnicode_Check(o)) {
    value.kind = tv::ValueKind::kText;
    if (!utf8_of(object, &value.text)) refuse("the text is not valid Unicode");
  } else if (PyBytes_Check(o)) {
    value.kind = tv::ValueKind::kBytes;
    value.text.assign(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
  } else {
    refuse(std::string("a value of type ") + Py_TYPE(o)->tp_name + " does not go into a " +
           field.type + " field");
  }
  std::string error;
  if (!tv::encode_field(layout_, index, value, codec_, record, &error)) throw FieldError{error};
}

// Once the memo is written, this stores its block number in the field through the general encoder,
// as an integer value.
void RecordCodec::set_memo_block(size_t index, uint32_t block, std::string* record) {
  tv::Value value;
  value.kind = tv::ValueKind::kInteger;
  value.integer = block;
  std::string error;
  if (!tv::encode_field(layout_, index, value, codec_, record, &error)) throw FieldError{error};
}

}  // namespace tarvex_py
