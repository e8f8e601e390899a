// Copies to and from shared file mappings that survive the file being cut
// short underneath them.
//
// Touching a mapped page that lies past the end of its file raises SIGBUS.
// Another process can cut a file this process has mapped (a pack, a zap, a
// rebuild), so every copy that touches a mapping runs under a guard: a
// SIGBUS during the copy ends the copy and the caller falls back to
// pread/pwrite, which report what the file gives. A SIGBUS anywhere else goes
// to the handler that was installed before, or ends the process as it would
// have without the engine.
#pragma once

#include <cstddef>

namespace tarvex::builtin {

// Copies `count` bytes; false when a page of the mapping faulted. With
// `first_byte_last` the first byte is stored after all the others, so a
// process killed during the copy leaves the first byte as it was (a record
// appended into reserved zeros keeps a zero deletion flag until it is whole).
bool guarded_copy(void* to, const void* from, size_t count, bool first_byte_last);

}  // namespace tarvex::builtin
