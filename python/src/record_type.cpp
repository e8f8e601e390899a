#include "record_type.h"

#include <structmember.h>

#include <cstring>

namespace tarvex_py {
namespace {

// The values live in the record itself (ob_size of them, in field order):
// a full read makes a million records, and a tuple apiece would be one more
// allocation each.
struct RecordObject {
  PyObject_VAR_HEAD PyObject* layout;  // (names, lookup)
  long recno;
  char deleted;
  PyObject* values[1];
};

constexpr Py_ssize_t kRecordHeadSize = offsetof(RecordObject, values);

PyTypeObject* record_class = nullptr;

// A record made other than by make_record has no layout: it reads as empty.
PyObject* empty_tuple() {
  static PyObject* empty = PyTuple_New(0);
  return empty;
}
PyObject* empty_dict() {
  static PyObject* empty = PyDict_New();
  return empty;
}
PyObject* names_of(RecordObject* self) {
  return self->layout ? PyTuple_GET_ITEM(self->layout, 0) : empty_tuple();
}
PyObject* lookup_of(RecordObject* self) {
  return self->layout ? PyTuple_GET_ITEM(self->layout, 1) : empty_dict();
}

// The value of the field `name` spells, or null without an error set.
PyObject* field_value(RecordObject* self, PyObject* name) {
  if (!PyUnicode_Check(name)) return nullptr;
  PyObject* position = PyDict_GetItemWithError(lookup_of(self), name);
  if (position == nullptr) return nullptr;
  const Py_ssize_t at = PyLong_AsSsize_t(position);
  PyObject* value = at >= 0 && at < Py_SIZE(self) ? self->values[at] : nullptr;
  if (value == nullptr) value = Py_None;  // a record still being filled
  Py_INCREF(value);
  return value;
}

void record_dealloc(RecordObject* self) {
  // A heap type's instances hold a reference to their type.
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(self->layout);
  for (Py_ssize_t i = 0; i < Py_SIZE(self); ++i) Py_XDECREF(self->values[i]);
  type->tp_free(reinterpret_cast<PyObject*>(self));
  Py_DECREF(type);
}

int record_traverse(RecordObject* self, visitproc visit, void* arg) {
  for (Py_ssize_t i = 0; i < Py_SIZE(self); ++i) Py_VISIT(self->values[i]);
  return 0;
}

PyObject* record_getattro(PyObject* self, PyObject* name) {
  if (PyObject* value = field_value(reinterpret_cast<RecordObject*>(self), name)) return value;
  if (PyErr_Occurred()) return nullptr;
  return PyObject_GenericGetAttr(self, name);
}

PyObject* record_subscript(PyObject* self, PyObject* key) {
  if (PyObject* value = field_value(reinterpret_cast<RecordObject*>(self), key)) return value;
  if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
  return nullptr;
}

Py_ssize_t record_length(PyObject* self) {
  return PyTuple_GET_SIZE(names_of(reinterpret_cast<RecordObject*>(self)));
}

PyObject* record_iter(PyObject* self) {
  return PyObject_GetIter(names_of(reinterpret_cast<RecordObject*>(self)));
}

PyObject* record_get_values(PyObject* self, void*) {
  auto* record = reinterpret_cast<RecordObject*>(self);
  PyObject* values = PyTuple_New(Py_SIZE(record));
  if (values == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < Py_SIZE(record); ++i) {
    PyObject* value = record->values[i] != nullptr ? record->values[i] : Py_None;
    Py_INCREF(value);
    PyTuple_SET_ITEM(values, i, value);
  }
  return values;
}

PyObject* record_get_recno(PyObject* self, void*) {
  return PyLong_FromLong(reinterpret_cast<RecordObject*>(self)->recno);
}

PyObject* record_get_deleted(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<RecordObject*>(self)->deleted);
}

PyGetSetDef record_getset[] = {
    {"recno", record_get_recno, nullptr, "The record's number, from 1.", nullptr},
    {"deleted", record_get_deleted, nullptr, "True when the record is marked deleted.", nullptr},
    {"_values", record_get_values, nullptr, "The values in field order (a tuple).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot record_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(record_traverse)},
    {Py_tp_getattro, reinterpret_cast<void*>(record_getattro)},
    {Py_mp_subscript, reinterpret_cast<void*>(record_subscript)},
    {Py_mp_length, reinterpret_cast<void*>(record_length)},
    {Py_tp_iter, reinterpret_cast<void*>(record_iter)},
    {Py_tp_getset, record_getset},
    {Py_tp_doc,
     const_cast<char*>("Values of one record: a mapping by field name, with recno and deleted.")},
    {0, nullptr}};

PyType_Spec record_spec = {"tarvex._tarvex.RecordBase", kRecordHeadSize, sizeof(PyObject*),
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, record_slots};

PyTypeObject* record_base = nullptr;

}  // namespace

bool add_record_base(PyObject* module) {
  record_base = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&record_spec));
  if (record_base == nullptr) return false;
  Py_INCREF(record_base);
  return PyModule_AddObject(module, "RecordBase", reinterpret_cast<PyObject*>(record_base)) == 0;
}

bool set_record_class(PyObject* type) {
  if (!PyType_Check(type) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), record_base) ||
      reinterpret_cast<PyTypeObject*>(type)->tp_basicsize != record_base->tp_basicsize) {
    PyErr_SetString(PyExc_TypeError, "the record class must add no state to RecordBase");
    return false;
  }
  // A class statement makes every class collected, for the cycles a
  // record could close through its class. Records hold plain values and
  // this module makes them all, so the class set once, before it has any
  // instance, goes without: a full read then spares each of a million
  // records the collector's header and bookkeeping.
  auto* cls = reinterpret_cast<PyTypeObject*>(type);
  if (record_class == nullptr && cls->tp_free == PyObject_GC_Del && cls->tp_dictoffset == 0 &&
      cls->tp_weaklistoffset == 0 && !(cls->tp_flags & Py_TPFLAGS_MANAGED_DICT)) {
    cls->tp_flags &= ~Py_TPFLAGS_HAVE_GC;
    cls->tp_free = PyObject_Free;
  }
  Py_INCREF(type);
  Py_XDECREF(reinterpret_cast<PyObject*>(record_class));
  record_class = reinterpret_cast<PyTypeObject*>(type);
  return true;
}

PyObject* new_record(PyObject* layout, Py_ssize_t fields, long recno, bool deleted) {
  PyTypeObject* type = record_class != nullptr ? record_class : record_base;
  // Made untracked: seal_record gives the collector only the records that
  // need it, and a full read makes a million that do not.
  RecordObject* self = PyType_IS_GC(type) ? PyObject_GC_NewVar(RecordObject, type, fields)
                                          : PyObject_NewVar(RecordObject, type, fields);
  if (self == nullptr) return nullptr;
  std::memset(self->values, 0, sizeof(PyObject*) * static_cast<size_t>(fields));
  Py_INCREF(layout);
  self->layout = layout;
  self->recno = recno;
  self->deleted = deleted;
  return reinterpret_cast<PyObject*>(self);
}

PyObject** record_values(PyObject* record) {
  return reinterpret_cast<RecordObject*>(record)->values;
}

void seal_record(PyObject* record) {
  // The Python subclass is collected (it could gain state); a record of
  // plain values and its shared layout is in no cycle.
  if (!PyType_IS_GC(Py_TYPE(record))) return;
  auto* self = reinterpret_cast<RecordObject*>(record);
  for (Py_ssize_t i = 0; i < Py_SIZE(self); ++i) {
    // The type's flag first: the values a read makes are of types without
    // the collector, and the tracked check is a call.
    PyObject* value = self->values[i];
    if (value != nullptr && PyType_IS_GC(Py_TYPE(value)) && PyObject_GC_IsTracked(value)) {
      PyObject_GC_Track(record);
      return;
    }
  }
}

}  // namespace tarvex_py
