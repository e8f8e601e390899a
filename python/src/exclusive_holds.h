// The exclusive whole-file locks that Table.lock() blocks hold over one file,
// counted with the engine lock held: a write inside one needs no lock call of
// its own (write_locks.h).
#pragma once

namespace tarvex_py {

class ExclusiveHolds {
 public:
  void count(int change) { holds_ += change; }
  bool held() const { return holds_ > 0; }

 private:
  int holds_ = 0;
};

}  // namespace tarvex_py
