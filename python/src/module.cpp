// The extension module tarvex._tarvex: the engine's tables, indexes, walks
// and transactions for the Python layer in tarvex/. The Python layer owns
// the public names, their docstrings and their checks of arguments; here are
// the engine calls and the conversions that must be fast.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "engine_calls.h"
#include "record_runs.h"
#include "record_type.h"

namespace py = pybind11;
using namespace tarvex_py;

namespace {

// tarvex.errors.make_error(status, name, meaning, context) gives the
// exception to raise; status None for a value that does not fit its field.
void raise_error(py::object status, const std::string& name, const std::string& meaning,
                 const std::string& context) {
  // make_error receives the status, its name and meaning, and the context, and returns an
  // exception instance; the call itself raises if the tarvex.errors module cannot be imported.
  py::object error =
      py::module_::import("tarvex.errors").attr("make_error")(status, name, meaning, context);
  // Setting the instance with its own type raises that exact object, so the Python layer's
  // exception class and attributes reach the caller unchanged.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// pybind11 calls this for each C++ exception leaving a bound function. Exceptions of any other
// type pass out of the try unchanged and go on to the next translator, which is pybind11's default
// handling.
void translate(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const StatusError& error) {
    // The engine's numeric status goes to Python as an int, together with its name and meaning
    // from the status tables.
    raise_error(py::int_(error.status), status_name(error.status), status_meaning(error.status),
                error.context);
  } catch (const FieldError& error) {
    // The message comes from the codec or the value layer and already names the field or states
    // the problem.
    raise_error(py::none(), "FIELD_VALUE", "a value that does not fit its field", error.message);
  }
}

// pybind11 raises a cast error if any element is not an Index. The pointers borrow objects held by
// the list, so they are valid only for the call that received it.
std::vector<PyIndex*> index_list(const py::list& indexes) {
  return indexes.cast<std::vector<PyIndex*>>();
}

}  // namespace

PYBIND11_MODULE(_tarvex, m) {
  m.doc() = "The engine's calls for the tarvex package (use the package, not this module).";
  // Runs once, when Python imports the module, before any class is registered or any call can
  // reach the engine.
  start_engine();
  py::register_exception_translator(&translate);
  // Both helpers return false with a Python error already set; throwing error_already_set passes
  // that error on, so the import fails.
  if (!add_record_base(m.ptr()) || !add_runs_type(m.ptr())) throw py::error_already_set();
  m.def("set_record_class", [](py::object type) {
    if (!set_record_class(type.ptr())) throw py::error_already_set();
  });
  m.def("status_name", &status_name);
  m.def("status_meaning", &status_meaning);

  // Only the field name, type, width and decimals can be set from Python; any other members of the
  // spec keep their defaults.
  py::class_<FieldSpec>(m, "FieldSpec")
      .def(py::init([](std::string name, std::string type, uint32_t width, uint32_t decimals) {
        FieldSpec spec;
        spec.name = std::move(name);
        // Only the first character of the type string is used, and an empty string means 'C'. For
        // example, "Numeric" gives 'N'.
        spec.type = type.empty() ? 'C' : type[0];
        spec.width = width;
        spec.decimals = decimals;
        return spec;
      }));

  py::class_<PyTable>(m, "Table")
      .def(py::init<const std::string&, bool, const std::string&, bool>(), py::arg("path"),
           py::arg("writable"), py::arg("encoding"), py::arg("decimal_as_float"))
      .def_static("create", &PyTable::create)
      .def("close", &PyTable::close)
      .def_property_readonly("closed", &PyTable::closed)
      .def_property_readonly("fields", &PyTable::fields)
      .def_property_readonly("code_page", [](PyTable& t) { return t.codec().code_page(); })
      .def_property_readonly(
          "code_page_source",
          [](PyTable& t) { return static_cast<int>(t.codec().code_page_source()); })
      .def_property_readonly("version", [](PyTable& t) { return t.file()->version(); })
      .def_property_readonly("path", [](PyTable& t) { return t.file()->path(); })
      .def("count", &PyTable::count)
      .def("set_layout", &PyTable::set_layout)
      .def("read", &PyTable::read)
      .def("read_many", &PyTable::read_many)
      .def("append", [](PyTable& t, py::handle values,
                        const py::list& indexes) { return t.append(values, index_list(indexes)); })
      .def("append_many",
           [](PyTable& t, py::handle records, const py::list& indexes, py::list added) {
             // The Python list `added` is filled by append_many; moving the handle into the call
             // avoids an extra reference count.
             t.append_many(records, index_list(indexes), std::move(added));
           })
      .def("update", [](PyTable& t, uint32_t recno, py::handle values,
                        const py::list& indexes) { t.update(recno, values, index_list(indexes)); })
      .def("set_deleted", &PyTable::set_deleted)
      .def("pack",
           [](PyTable& t, py::object progress, const py::list& indexes) {
             t.pack(std::move(progress), index_list(indexes));
           })
      .def("try_lock", &PyTable::try_lock)
      .def("unlock", &PyTable::unlock)
      .def("try_lock_with",
           [](PyTable& t, bool shared, const py::list& indexes) {
             return t.try_lock_with(shared, index_list(indexes));
           })
      .def("unlock_with",
           [](PyTable& t, bool shared, const py::list& indexes) {
             t.unlock_with(shared, index_list(indexes));
           })
      .def("problems", &PyTable::problems);

  py::class_<PyIndex>(m, "Index")
      .def(py::init<PyTable&, const std::string&, bool>(), py::keep_alive<1, 2>())
      .def_static("create", &PyIndex::create)
      .def("close", &PyIndex::close)
      .def_property_readonly("closed", &PyIndex::closed)
      .def_property_readonly("expression", &PyIndex::expression)
      .def_property_readonly("path", [](PyIndex& i) { return i.file().path(); })
      .def_property_readonly("unique", [](PyIndex& i) { return !i.file().duplicates(); })
      .def_property_readonly("sort_id", [](PyIndex& i) { return i.file().sort_id(); })
      .def_property_readonly("key_length", [](PyIndex& i) { return i.file().key_length(); })
      .def_property_readonly("needs_rebuild", &PyIndex::needs_rebuild)
      .def("count", &PyIndex::count)
      .def("key", [](PyIndex& i, py::handle value) { return py::bytes(i.key_of(value)); })
      .def("get", &PyIndex::get)
      .def(
          "walk",
          [](py::object self, py::object lo, py::object hi, bool reverse) {
            // The walk receives `self` as a Python object, so the KeyWalk can keep the Index alive
            // while it is being iterated.
            PyIndex& index = self.cast<PyIndex&>();
            std::optional<std::string> low, high;
            // A bound of None leaves that end of the range open; any other value is turned into
            // key bytes by key_of, using the same conversion as Index.key.
            if (!lo.is_none()) low = index.key_of(lo);
            if (!hi.is_none()) high = index.key_of(hi);
            return KeyWalk(index, self, low, high, reverse);
          },
          py::arg("lo"), py::arg("hi"), py::arg("reverse"))
      .def("reindex", &PyIndex::reindex)
      .def("check", &PyIndex::check)
      .def("verify", &PyIndex::verify)
      .def("try_lock", &PyIndex::try_lock)
      .def("unlock", &PyIndex::unlock);

  py::class_<KeyWalk>(m, "KeyWalk")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &KeyWalk::next);

  m.def("commit_inserts", &commit_inserts);
  m.def("commit_updates", &commit_updates);
}
