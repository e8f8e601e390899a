// decimal.Decimal values from number text, made without the generic call's
// argument tuple and context look-up: a full read makes one per decimal
// field and record, and those steps cost about as much as the parse. The
// type's constructor is called directly with an explicit context, which
// only decides what a malformed string does; the text given is always a
// well-formed number, so the value is the one Decimal(text) gives.
//
// Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>

namespace tarvex_py {

class DecimalMaker {
 public:
  DecimalMaker() = default;
  ~DecimalMaker();
  DecimalMaker(const DecimalMaker&) = delete;
  DecimalMaker& operator=(const DecimalMaker&) = delete;

  // Imports decimal; false with a Python error set.
  bool open();
  PyObject* type() const { return type_; }

  // A new Decimal of the ASCII number `text` ("-12.50", "0.5"); null with
  // a Python error set.
  PyObject* make(const char* text, size_t size);

 private:
  PyObject* type_ = nullptr;
  PyObject* context_ = nullptr;
  // (text, context), kept for the next value while nothing else holds it.
  PyObject* arguments_ = nullptr;
};

}  // namespace tarvex_py
