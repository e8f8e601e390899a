// The package's way into the engine. Every engine call from Python goes
// through call(): the interpreter lock is released for its duration and the
// package's engine lock is held, so that a handle checked open stays open
// until the call returns (close takes the same lock) and an index cursor is
// not moved by another thread between the steps of one walk.
#pragma once

#include <pybind11/pybind11.h>
#include <tarvex/tarvex.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace tarvex_py {

// The engine lock: recursive, since a composite step (a walk, a commit)
// holds it around several calls. Taken only with the interpreter lock
// released, so the order is always engine lock, then interpreter lock.
std::recursive_mutex& engine_lock();

// Holds the engine lock with the interpreter lock released for the scope.
// Scopes nest: an inner one finds the interpreter lock released already.
class EngineScope {
 public:
  EngineScope() : saved_(PyGILState_Check() ? PyEval_SaveThread() : nullptr) {
    engine_lock().lock();
  }
  ~EngineScope() {
    engine_lock().unlock();
    if (saved_ != nullptr) PyEval_RestoreThread(saved_);
  }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  PyThreadState* saved_;
};

// INIT_XB once per process, with the settings the package relies on: the
// engine mutex waits instead of failing with 640 when another thread of the
// host is inside, and the progress routine hands progress to Python.
void start_engine();

// A status that a Python call turns into an exception of tarvex.errors
// (the translator in module.cpp). `context` says what was being done.
struct StatusError {
  int32_t status;
  std::string context;
};

[[noreturn]] inline void fail(int32_t status, std::string context) {
  throw StatusError{status, std::move(context)};
}

// Statuses that a bad argument causes, not the engine: the exceptions say
// what the caller did wrong. They become tarvex.Error subclasses too.
constexpr int32_t kStatusBadHandle = TX_BAD_HANDLE;

// The progress callable for the engine calls of this thread (PACK_RECORDS_XB,
// REINDEX_XB); None for no reporting. An exception it raises is kept and
// raised when the call returns.
class ProgressScope {
 public:
  explicit ProgressScope(pybind11::object callable);
  ~ProgressScope();
  // Raises what the callable raised, if anything.
  void rethrow();

 private:
  pybind11::object callable_;
  pybind11::object previous_;
};

// Name and meaning of a status ("TX_KEY_EXISTS", "the key is already stored").
std::string status_name(int32_t status);
std::string status_meaning(int32_t status);

}  // namespace tarvex_py
