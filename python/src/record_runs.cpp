/*
 * Flattens the lists a Python fetch() callable returns into one iterator. runs_next hands out the
 * current run's items by position, and when they run out it calls fetch() for the next run. An
 * empty list ends the iteration for good. A run held by nothing else gives its items away instead
 * of sharing them. __length_hint__ subtracts the items already delivered from what total()
 * reports, and add_runs_type builds the heap type from runs_slots.
 */
#include "record_runs.h"

namespace tarvex_py {
namespace {

struct RunsObject {
  PyObject_HEAD PyObject* fetch;
  PyObject* total;
  PyObject* run;  // the run being stepped through, or null
  Py_ssize_t at;  // its next item
  // Items handed out so far across all runs; subtracted from total() in __length_hint__.
  Py_ssize_t delivered;
  // The run is ours alone: untracked, unseen by the collector, and its
  // slots emptied as its items go.
  bool owned;
  // Set by an empty run; from then on next ends at once, without calling fetch().
  bool ended;
  // In fetch(), which may let another thread step this iterator meanwhile.
  bool fetching;
};

int runs_traverse(RunsObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(self->fetch);
  Py_VISIT(self->total);
  if (!self->owned) Py_VISIT(self->run);
  return 0;
}

int runs_clear(RunsObject* self) {
  Py_CLEAR(self->fetch);
  Py_CLEAR(self->total);
  Py_CLEAR(self->run);
  return 0;
}

// Untracked before clearing, so the collector never visits a half-cleared object. The type is
// released last, after tp_free, because a heap type's instances hold a reference to it.
void runs_dealloc(RunsObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  runs_clear(self);
  type->tp_free(reinterpret_cast<PyObject*>(self));
  Py_DECREF(type);
}

PyObject* runs_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* fetch = nullptr;
  PyObject* total = nullptr;
  static const char* names[] = {"fetch", "total", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Runs", const_cast<char**>(names), &fetch,
                                   &total)) {
    return nullptr;
  }
  auto* self = reinterpret_cast<RunsObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  Py_INCREF(fetch);
  Py_INCREF(total);
  self->fetch = fetch;
  self->total = total;
  return reinterpret_cast<PyObject*>(self);
}

PyObject* runs_next(RunsObject* self) {
  while (true) {
    if (self->run != nullptr && self->at < PyList_GET_SIZE(self->run)) {
      PyObject** slot = &reinterpret_cast<PyListObject*>(self->run)->ob_item[self->at++];
      PyObject* item = *slot;
      ++self->delivered;
      // A run no one else sees gives its items away: each record is then
      // touched once here, not again when the run goes.
      if (self->owned) {
        *slot = nullptr;
      } else {
        Py_INCREF(item);
      }
      return item;
    }
    // The spent run is dropped before fetching, so a failing fetch() leaves no run behind. An
    // owned run's taken slots are null, which freeing a list allows.
    Py_CLEAR(self->run);
    // fetch is null once runs_clear has run. Returning null with no error set ends the iteration.
    if (self->ended || self->fetch == nullptr) return nullptr;
    if (self->fetching) {
      // As a generator would: two fetches at once could read a run twice.
      PyErr_SetString(PyExc_ValueError, "the iterator is already reading its next run");
      return nullptr;
    }
    self->fetching = true;
    PyObject* run = PyObject_CallNoArgs(self->fetch);
    self->fetching = false;
    if (run == nullptr) return nullptr;
    if (!PyList_Check(run)) {
      PyErr_Format(PyExc_TypeError, "a run is a list, not %s", Py_TYPE(run)->tp_name);
      Py_DECREF(run);
      return nullptr;
    }
    if (PyList_GET_SIZE(run) == 0) {
      self->ended = true;
      Py_DECREF(run);
      return nullptr;
    }
    Py_XSETREF(self->run, run);
    self->at = 0;
    // Owned only when our reference is the run's sole one and the run is a plain list, whose slots
    // are written directly above. Any other run keeps its items, and each item handed out gets a
    // new reference.
    self->owned = Py_REFCNT(run) == 1 && PyList_CheckExact(run);
    if (self->owned) PyObject_GC_UnTrack(run);
  }
}

// E.g. total() of 1000 after 300 delivered gives 700. A total below the delivered count gives 0,
// and so does an ended iterator, without calling total().
PyObject* runs_length_hint(RunsObject* self, PyObject*) {
  if (self->ended || self->total == nullptr) return PyLong_FromLong(0);
  PyObject* total = PyObject_CallNoArgs(self->total);
  if (total == nullptr) return nullptr;
  const Py_ssize_t expected = PyLong_AsSsize_t(total);
  Py_DECREF(total);
  if (expected == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(expected > self->delivered ? expected - self->delivered : 0);
}

PyMethodDef runs_methods[] = {{"__length_hint__", reinterpret_cast<PyCFunction>(runs_length_hint),
                               METH_NOARGS, "The items still expected."},
                              {nullptr, nullptr, 0, nullptr}};

PyType_Slot runs_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(runs_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(runs_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(runs_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(runs_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(runs_next)},
    {Py_tp_methods, runs_methods},
    {Py_tp_doc, const_cast<char*>("The items of the runs fetch() returns, one after another.")},
    {0, nullptr}};

PyType_Spec runs_type_def = {"tarvex._tarvex.Runs", sizeof(RunsObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, runs_slots};

}  // namespace

// PyModule_AddObject takes the reference only on success, so a failure drops it here.
bool add_runs_type(PyObject* module) {
  PyObject* type = PyType_FromSpec(&runs_type_def);
  if (type == nullptr) return false;
  if (PyModule_AddObject(module, "Runs", type) != 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

}  // namespace tarvex_py
