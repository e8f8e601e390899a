// Addresses of the index subsystem's built-in routines for INIT_XB: the
// compare routine (system variables 1 to 6), the key builder (20) and the
// key-expression compiler (21).
#include "index/index_defaults.h"

#include "index/builtin_routines.h"

namespace tarvex {

intptr_t builtin_compare_address() { return reinterpret_cast<intptr_t>(&builtin_compare_routine); }
intptr_t builtin_key_build_address() {
  return reinterpret_cast<intptr_t>(&builtin_key_build_routine);
}
intptr_t builtin_key_compile_address() {
  return reinterpret_cast<intptr_t>(&builtin_key_compile_routine);
}

}  // namespace tarvex
