// Fast paths between Python objects and the commonest field bytes: C text
// in a code page that keeps ASCII, N and F numbers, D dates, for fields
// without a null bit. A full read or a bulk load spends most of its time
// converting values, and the general value layer (values/) pays for a Value
// and its strings per field. Each function takes only the plain cases and
// says when it did not: anything else (non-ASCII text, stars, an exponent,
// a bad byte, a value too wide) goes the general way, which also words the
// errors, so both ways give the same values and the same refusals.
//
// Every function needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decimal_maker.h"

namespace tarvex_py {

// Makes the datetime C API usable here; false with a Python error set.
bool import_plain_dates();

// Reading: a new reference, or null without a Python error when the bytes
// are not plain (decode them the general way), or null with a Python
// error set when Python failed.
PyObject* read_plain_text(std::string_view bytes);
PyObject* read_plain_number(std::string_view bytes, DecimalMaker* decimals, bool as_float);
PyObject* read_plain_date(std::string_view bytes);

// Writing into `field` (its `width` bytes in the record image): false, with
// nothing written and no Python error set, when the value is not plain for
// the field or does not fit (the general way then writes or refuses it).
// A number is an exact int, or an exact decimal.Decimal of `decimal_type`.
bool write_plain_text(PyObject* value, char* field, size_t width);
bool write_plain_number(PyObject* value, PyObject* decimal_type, uint32_t decimals, char* field,
                        size_t width);
bool write_plain_date(PyObject* value, char* field, size_t width);

}  // namespace tarvex_py
