#include "decimal_maker.h"

#include <cstring>

namespace tarvex_py {

DecimalMaker::~DecimalMaker() {
  Py_XDECREF(arguments_);
  Py_XDECREF(context_);
  Py_XDECREF(type_);
}

bool DecimalMaker::open() {
  PyObject* module = PyImport_ImportModule("decimal");
  if (module == nullptr) return false;
  type_ = PyObject_GetAttrString(module, "Decimal");
  context_ = type_ != nullptr ? PyObject_CallMethod(module, "Context", nullptr) : nullptr;
  Py_DECREF(module);
  return context_ != nullptr;
}

PyObject* DecimalMaker::make(const char* text, size_t size) {
  // Taken out while in use: a nested call makes a tuple of its own.
  PyObject* arguments = arguments_;
  arguments_ = nullptr;
  if (arguments == nullptr) {
    arguments = PyTuple_New(2);
    if (arguments == nullptr) return nullptr;
    Py_INCREF(context_);
    PyTuple_SET_ITEM(arguments, 1, context_);
  }
  PyObject* digits = PyTuple_GET_ITEM(arguments, 0);
  // The last text, held by the tuple alone, takes the next one of its
  // length in place: no one can see it change. Its hash is forgotten.
  if (digits != nullptr && Py_REFCNT(digits) == 1 && PyUnicode_CheckExact(digits) &&
      PyUnicode_IS_COMPACT_ASCII(digits) && !PyUnicode_CHECK_INTERNED(digits) &&
      PyUnicode_GET_LENGTH(digits) == static_cast<Py_ssize_t>(size)) {
    reinterpret_cast<PyASCIIObject*>(digits)->hash = -1;
  } else {
    digits = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (digits == nullptr) {
      Py_DECREF(arguments);
      return nullptr;
    }
    PyObject* last = PyTuple_GET_ITEM(arguments, 0);
    PyTuple_SET_ITEM(arguments, 0, digits);
    Py_XDECREF(last);
  }
  std::memcpy(PyUnicode_1BYTE_DATA(digits), text, size);
  auto* type = reinterpret_cast<PyTypeObject*>(type_);
  PyObject* decimal = type->tp_new(type, arguments, nullptr);
  // Reused only while no one else kept it (a subclass or a debugger could).
  if (Py_REFCNT(arguments) == 1 && arguments_ == nullptr) {
    arguments_ = arguments;
  } else {
    Py_DECREF(arguments);
  }
  return decimal;
}

}  // namespace tarvex_py
