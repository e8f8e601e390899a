#include "plain_fields.h"

#include <datetime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "calendar.h"

namespace tarvex_py {
namespace {

// Numbers longer than this are rare enough to take the general way.
constexpr size_t kLongestPlainNumber = 48;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\0'; }

// The bytes without leading and trailing blanks (spaces and NULs); a loop,
// since find_first_not_of costs a memchr per byte.
std::string_view trimmed(std::string_view bytes) {
  size_t begin = 0, end = bytes.size();
  while (begin < end && blank(bytes[begin])) ++begin;
  while (end > begin && blank(bytes[end - 1])) --end;
  return bytes.substr(begin, end - begin);
}

// Bytes 1..127: the same in UTF-8 and in a code page that keeps ASCII.
bool plain_ascii(const char* text, size_t size) {
  bool plain = true;  // no early exit: the loop vectorizes
  for (size_t i = 0; i < size; ++i) plain &= static_cast<unsigned char>(text[i]) - 1u < 127u;
  return plain;
}

// A number as the value layer reads and writes it: a sign, whole digits
// without leading zeros, fraction digits as written; zero has no sign.
struct PlainNumber {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
};

// "-12.50", "+3", ".5", "7,25", "12."; false for anything else.
bool parse_number(std::string_view text, bool signs_and_commas, PlainNumber* number) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || (signs_and_commas && text[i] == '+'))) {
    number->negative = text[i++] == '-';
  }
  const size_t whole_start = i;
  while (i < text.size() && digit(text[i])) ++i;
  number->whole = text.substr(whole_start, i - whole_start);
  number->fraction = {};
  if (i < text.size() && (text[i] == '.' || (signs_and_commas && text[i] == ','))) {
    const size_t fraction_start = ++i;
    while (i < text.size() && digit(text[i])) ++i;
    number->fraction = text.substr(fraction_start, i - fraction_start);
  }
  if (i != text.size() || (number->whole.empty() && number->fraction.empty())) return false;
  while (!number->whole.empty() && number->whole.front() == '0') number->whole.remove_prefix(1);
  if (number->whole.empty() && number->fraction.find_first_not_of('0') == std::string_view::npos) {
    number->negative = false;
  }
  return true;
}

// The canonical text of a number ("-12.50", "0.5", "3") into `out`, which
// holds at least the number's length plus two; returns its length.
size_t number_text(const PlainNumber& number, char* out) {
  size_t n = 0;
  if (number.negative) out[n++] = '-';
  if (number.whole.empty()) {
    out[n++] = '0';
  } else {
    std::memcpy(out + n, number.whole.data(), number.whole.size());
    n += number.whole.size();
  }
  if (!number.fraction.empty()) {
    out[n++] = '.';
    std::memcpy(out + n, number.fraction.data(), number.fraction.size());
    n += number.fraction.size();
  }
  return n;
}

// The decimal digits of `integer` into `out` (room for 20); their count.
size_t integer_text(long long integer, char* out) {
  unsigned long long magnitude = integer < 0 ? 0ULL - static_cast<unsigned long long>(integer)
                                             : static_cast<unsigned long long>(integer);
  char reversed[20];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t size = 0;
  if (integer < 0) out[size++] = '-';
  while (n > 0) out[size++] = reversed[--n];
  return size;
}

}  // namespace

bool import_plain_dates() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

PyObject* read_plain_text(std::string_view bytes) {
  size_t size = bytes.size();
  while (size > 0 && blank(bytes[size - 1])) --size;
  if (!plain_ascii(bytes.data(), size)) return nullptr;
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes.data(), size);
  return text;
}

PyObject* read_plain_number(std::string_view bytes, DecimalMaker* decimals, bool as_float) {
  const std::string_view stored = trimmed(bytes);
  if (stored.empty()) Py_RETURN_NONE;
  // Stars fill a number that overflowed its width when it was written.
  if (stored.find_first_not_of('*') == std::string_view::npos) Py_RETURN_NONE;
  PlainNumber number;
  if (stored.size() > kLongestPlainNumber || !parse_number(stored, true, &number)) return nullptr;
  if (number.fraction.empty()) {
    if (number.whole.size() > 18) return nullptr;  // may not fit 64 bits
    long long magnitude = 0;
    for (char c : number.whole) magnitude = magnitude * 10 + (c - '0');
    return PyLong_FromLongLong(number.negative ? -magnitude : magnitude);
  }
  char text[kLongestPlainNumber + 3];
  const size_t size = number_text(number, text);
  text[size] = '\0';
  if (as_float) return PyFloat_FromDouble(std::strtod(text, nullptr));
  return decimals->make(text, size);
}

PyObject* read_plain_date(std::string_view bytes) {
  bool digits = bytes.size() == 8;
  for (size_t k = 0; digits && k < 8; ++k) digits = digit(bytes[k]);
  if (!digits) {
    // Blanks, NULs and zeros mean no date; anything else the general way.
    bool empty = true;
    for (char c : bytes) empty = empty && (blank(c) || c == '0');
    if (empty) Py_RETURN_NONE;
    return nullptr;
  }
  auto at = [&](size_t k) { return bytes[k] - '0'; };
  const int year = ((at(0) * 10 + at(1)) * 10 + at(2)) * 10 + at(3);
  const int month = at(4) * 10 + at(5);
  const int day = at(6) * 10 + at(7);
  if (year == 0 && month == 0 && day == 0) Py_RETURN_NONE;
  if (!tarvex_values::valid_date(year, month, day)) return nullptr;
  return PyDate_FromDate(year, month, day);
}

bool write_plain_text(PyObject* value, char* field, size_t width) {
  if (!PyUnicode_CheckExact(value) || !PyUnicode_IS_ASCII(value)) return false;
  const auto size = static_cast<size_t>(PyUnicode_GET_LENGTH(value));
  const auto* text = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(value));
  if (size > width || !plain_ascii(text, size)) return false;
  std::memcpy(field, text, size);
  std::memset(field + size, ' ', width - size);
  return true;
}

bool write_plain_number(PyObject* value, PyObject* decimal_type, uint32_t decimals, char* field,
                        size_t width) {
  char given[kLongestPlainNumber];
  size_t given_size = 0;
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0 || (integer == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    given_size = integer_text(integer, given);
  } else if (Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(decimal_type)) {
    // str() of a finite Decimal without an exponent is its plain digits;
    // an exponent, NaN or Infinity fails the parse below.
    PyObject* text = PyObject_Str(value);
    Py_ssize_t size = 0;
    const char* utf8 = text != nullptr ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
    const bool fits = utf8 != nullptr && static_cast<size_t>(size) <= sizeof given;
    if (fits) std::memcpy(given, utf8, static_cast<size_t>(size));
    given_size = fits ? static_cast<size_t>(size) : 0;
    Py_XDECREF(text);
    if (!fits) {
      PyErr_Clear();
      return false;
    }
  } else {
    return false;
  }
  PlainNumber number;
  if (!parse_number(std::string_view(given, given_size), false, &number)) return false;
  // Trailing zeros past the field's places go; other digits there do not fit.
  while (number.fraction.size() > decimals && number.fraction.back() == '0') {
    number.fraction.remove_suffix(1);
  }
  if (number.fraction.size() > decimals) return false;
  char fraction[kLongestPlainNumber];
  if (decimals > sizeof fraction) return false;
  if (number.fraction.size() < decimals) {
    std::copy(number.fraction.begin(), number.fraction.end(), fraction);
    std::memset(fraction + number.fraction.size(), '0', decimals - number.fraction.size());
    number.fraction = std::string_view(fraction, decimals);
  }
  char text[2 * kLongestPlainNumber + 3];
  const size_t size = number_text(number, text);
  if (size > width) return false;
  std::memset(field, ' ', width - size);
  std::memcpy(field + width - size, text, size);
  return true;
}

bool write_plain_date(PyObject* value, char* field, size_t width) {
  if (!PyDate_CheckExact(value) || width != 8) return false;
  const int year = PyDateTime_GET_YEAR(value);
  const int month = PyDateTime_GET_MONTH(value);
  const int day = PyDateTime_GET_DAY(value);
  if (!tarvex_values::valid_date(year, month, day)) return false;
  const int parts[] = {year / 100, year % 100, month, day};
  for (size_t p = 0; p < 4; ++p) {
    field[2 * p] = static_cast<char>('0' + parts[p] / 10);
    field[2 * p + 1] = static_cast<char>('0' + parts[p] % 10);
  }
  return true;
}

}  // namespace tarvex_py
