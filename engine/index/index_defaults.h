// The index subsystem's built-in caller-replaceable routines, whose addresses
// INIT_XB puts into system variables 1 to 6 (compare), 20 (key builder) and
// 21 (key-expression compiler).
#pragma once

#include <cstdint>

namespace tarvex {

intptr_t builtin_compare_address();
intptr_t builtin_key_build_address();
intptr_t builtin_key_compile_address();

}  // namespace tarvex
