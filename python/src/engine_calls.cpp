#include "engine_calls.h"

#include <cstdlib>

#include "status_names.h"

namespace py = pybind11;

namespace tarvex_py {
namespace {

// Descriptors the engine may ask the platform for: enough for the tables and
// indexes a program keeps open at once.
constexpr uint32_t kHandlesWanted = 1024;
// System variable 31: wait for the engine mutex for ever rather than fail.
constexpr intptr_t kWaitForEver = 0xFFFFFFFF;

// The progress callable of the thread inside the engine; the engine calls
// the progress routine on the calling thread, under its mutex.
thread_local PyObject* progress_callable = nullptr;
thread_local PyObject* progress_error = nullptr;  // (type, value, traceback) kept

void report_progress(ProgressRecord* progress) {
  if (progress_callable == nullptr || progress_error != nullptr) return;
  py::gil_scoped_acquire acquire;
  try {
    py::handle callable(progress_callable);
    callable(progress->percent);
  } catch (py::error_already_set& error) {
    // Kept for the caller; the engine call itself runs to its end.
    progress_error = py::make_tuple(error.type(), error.value(), error.trace()).release().ptr();
  }
}

int32_t set_sysvar(uint32_t item, intptr_t value) {
  SysvarPack pack{};
  pack.func = SET_SYSVARS_XB;
  pack.item = item;
  pack.value = value;
  return CallGate(&pack);
}

}  // namespace

std::recursive_mutex& engine_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void start_engine() {
  InitPack init{};
  init.func = INIT_XB;
  init.handles_wanted = kHandlesWanted;
  int32_t status = CallGate(&init);
  if (status != 0 && status != TX_ALREADY_STARTED) fail(status, "starting the engine");
  if (status == 0) std::atexit(init.exit_routine);
  if ((status = set_sysvar(TX_SYSVAR_MUTEX_WAIT_MS, kWaitForEver))) {
    fail(status, "setting the engine's mutex wait");
  }
  if ((status = set_sysvar(TX_SYSVAR_PROGRESS, reinterpret_cast<intptr_t>(&report_progress)))) {
    fail(status, "setting the progress routine");
  }
}

ProgressScope::ProgressScope(py::object callable) : callable_(std::move(callable)) {
  previous_ = py::reinterpret_borrow<py::object>(progress_callable ? progress_callable : Py_None);
  progress_callable = callable_.is_none() ? nullptr : callable_.ptr();
}

ProgressScope::~ProgressScope() {
  progress_callable = previous_.is_none() ? nullptr : previous_.ptr();
  if (progress_error != nullptr) Py_CLEAR(progress_error);
}

void ProgressScope::rethrow() {
  if (progress_error == nullptr) return;
  auto kept = py::reinterpret_steal<py::tuple>(progress_error);
  progress_error = nullptr;
  PyErr_Restore(py::object(kept[0]).release().ptr(), py::object(kept[1]).release().ptr(),
                py::object(kept[2]).release().ptr());
  throw py::error_already_set();
}

namespace {

// describe_status gives "NUMBER NAME (MEANING)" or "NUMBER (MEANING)".
std::pair<std::string, std::string> split_description(int32_t status) {
  const std::string text = tarvex_cli::describe_status(status);
  const size_t open = text.find(" (");
  const size_t first_space = text.find(' ');
  std::string name;
  if (first_space != std::string::npos && first_space != open) {
    name = text.substr(first_space + 1, open - first_space - 1);
  }
  std::string meaning;
  if (open != std::string::npos && text.size() > open + 3) {
    meaning = text.substr(open + 2, text.size() - open - 3);
  }
  return {name, meaning};
}

}  // namespace

std::string status_name(int32_t status) { return split_description(status).first; }
std::string status_meaning(int32_t status) { return split_description(status).second; }

}  // namespace tarvex_py
