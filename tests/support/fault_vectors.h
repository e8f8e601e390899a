// Fault-injecting vectors: replacement platform routines, installed with
// SET_VECTORS_XB as any host would, that count the calls of each service and
// fail a chosen call with a chosen status; every other call goes on to the
// engine's built-in routine (engine/platform/builtins.h).
//
// Usage:
//   tarvex::test::FaultVectors faults;            // installs, counts from 0
//   faults.fail_at(Service::kWrite, 3, 5);        // 3rd write from now: status 5, once
//   faults.fail_at(Service::kRead, 1, 5, true);   // every read from the next on
//   faults.fail_write_after_bytes(1000);          // disk full (28) after 1000 more bytes
//   faults.on_call(Service::kSeek, [] { ... });   // runs before each seek (e.g. to block)
//   ... run an operation through CallGate ...
//   faults.calls(Service::kWrite), faults.fired()
//   faults.disarm_all();                          // or let the destructor remove it all
//
// The atomicity loop: for n = 1, 2, ...: restore the files, faults.reset(),
// faults.fail_at(service, n, status), run the operation, check the files;
// stop at the first n for which !faults.fired().
//
// A C function pointer carries no state, so the replacements find their
// object through one process-wide pointer to the active instance: the most
// recently constructed FaultVectors that is still alive. Only one should
// exist at a time; the destructor puts the previous vectors back (directly,
// should the gate refuse because the engine is in its failed-start state)
// and clears the pointer. Without an active instance the replacements pass
// every call straight to the built-in routines. Install it before INIT_XB to
// reach what INIT_XB does (allocation of the registry, the mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "tarvex/tarvex.h"

namespace tarvex::test {

enum class Service {
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kCommit,
  kLock,
  kDelete,
  kRename,
  kMakeDir,
  kAllocate,
  kRelease,
  kCount
};

class FaultVectors {
 public:
  FaultVectors();
  ~FaultVectors();
  FaultVectors(const FaultVectors&) = delete;
  FaultVectors& operator=(const FaultVectors&) = delete;

  // Fails the n-th call of `service` counted from now (n >= 1) with `status`;
  // once, or with `persistent` that call and every later one.
  void fail_at(Service service, uint32_t n, int32_t status, bool persistent = false);
  // Lets write succeed for `bytes` more bytes; the write that crosses the
  // limit writes what fits and reports that count (the write service then
  // fails with 39), and every later write fails with `status`.
  void fail_write_after_bytes(uint64_t bytes, int32_t status = 28);
  // Runs `hook` at the start of every call of `service` (null: none).
  void on_call(Service service, std::function<void()> hook);

  void disarm(Service service);
  void disarm_all();
  // Disarms everything and sets every count to 0 and fired() to false.
  void reset();

  uint32_t calls(Service service) const;
  // True once an armed fault has made a call fail.
  bool fired() const;

  static FaultVectors* active();

  // Used by the replacement routines: counts the call, runs the hook, and
  // returns the status to fail with, or 0 to pass the call on.
  int32_t enter(Service service);
  // The write's byte budget: how many of `count` bytes may be written, and
  // the status to fail with when none may (0: no budget armed).
  uint32_t write_allowance(uint32_t count, int32_t* status);

 private:
  struct Arm {
    uint32_t at = 0;  // call number that fails; 0: not armed
    int32_t status = 0;
    bool persistent = false;
  };
  mutable std::recursive_mutex lock_;
  uint32_t calls_[static_cast<int>(Service::kCount)] = {};
  Arm arms_[static_cast<int>(Service::kCount)];
  std::function<void()> hooks_[static_cast<int>(Service::kCount)];
  bool fired_ = false;
  bool byte_budget_armed_ = false;
  uint64_t byte_budget_ = 0;
  int32_t byte_status_ = 0;
  intptr_t previous_[TX_VEC_COUNT] = {};
  bool installed_[TX_VEC_COUNT] = {};
  FaultVectors* outer_ = nullptr;
};

}  // namespace tarvex::test
