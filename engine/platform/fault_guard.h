// Copies to and from file mappings that survive the file being cut short
// underneath them.
//
// Touching a mapped page that lies wholly past the end of its file raises
// SIGBUS. Another process can cut a file this process has mapped (a pack, a
// zap, a rebuild), so every copy that touches a mapping runs under a guard: a
// SIGBUS raised by the kernel during the copy ends the copy, and the caller
// falls back to pread/pwrite, which report what the file gives. Any other
// SIGBUS, a fault elsewhere or one sent with kill, goes to the action that was
// installed before the guard, as if the guard were not there.
//
// The guard's handler is installed when the first file is mapped; nothing is
// installed while no file is (the default). A copy is made only while the
// guard can work: its handler is still the process's action for SIGBUS (a
// host that installed its own, or ignores the signal, has taken it over) and
// the calling thread does not block SIGBUS (the kernel would end the process
// at the fault). Otherwise the copy is refused and pread/pwrite do the work.
#pragma once

#include <cstddef>

namespace tarvex::builtin {

// Installs the handler, once; false when it cannot be installed.
bool install_fault_guard();

// Copies `count` bytes; false when the guard cannot work now (nothing was
// copied) or a page of the mapping faulted (part may have been copied).
bool guarded_copy(void* to, const void* from, size_t count);

}  // namespace tarvex::builtin
