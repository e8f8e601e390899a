// tarvex._tarvex.Runs: the items of lists fetched one run at a time, as one
// iterator. A full read is list(table): stepping through the runs in C and
// telling list() the length beforehand spares it a generator and the
// regrowth of a million-item list.
#pragma once

#include <Python.h>

namespace tarvex_py {

// Adds Runs(fetch, total) to the module: fetch() returns the next run (a
// list; an empty one ends the iteration), total() the items expected in
// all, for __length_hint__. False with a Python error set.
bool add_runs_type(PyObject* module);

}  // namespace tarvex_py
