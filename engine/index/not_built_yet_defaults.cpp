// Until the index subsystem provides its built-in compare routine, key builder
// and key-expression compiler, their system variables start at 0 (no routine).
#include "index/index_defaults.h"

namespace tarvex {

intptr_t builtin_compare_address() { return 0; }
intptr_t builtin_key_build_address() { return 0; }
intptr_t builtin_key_compile_address() { return 0; }

}  // namespace tarvex
