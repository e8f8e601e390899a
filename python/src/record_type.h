// The base of tarvex.Record: one record's values with its number and
// deletion flag, read as a mapping (record["NAME"]) and by attribute
// (record.NAME, record.name). A plain CPython type, since a full read makes
// one per row and a Python class would cost more than the read.
//
// A layout, shared by the records of a table, is a tuple (names, lookup):
// the field names in order, and a dict from every accepted spelling of a
// name to its position.
#pragma once

#include <Python.h>

namespace tarvex_py {

// Adds RecordBase to the module; returns false with a Python error set.
bool add_record_base(PyObject* module);

// The class records are made as (tarvex.Record, a subclass of RecordBase
// that adds no state), set once by the Python layer before it has
// instances; the first class set is made one the collector does not track.
// False with a Python error set for any other class.
bool set_record_class(PyObject* type);

// A new record with `fields` empty values (read as None until set);
// null with a Python error set.
PyObject* new_record(PyObject* layout, Py_ssize_t fields, long recno, bool deleted);
// The value slots of a new record, in field order, to be set once each
// (a slot steals its value).
PyObject** record_values(PyObject* record);
// Ends the filling of a record holding a value of a collected type: the
// record goes into the collector's care when such a value is tracked.
// A record of other values needs no sealing.
void seal_record(PyObject* record);

}  // namespace tarvex_py
