// Mapped transfers, for hosts that ask for them (TX_MODE_MAPPED_WRITES).
//
// By default nothing is mapped: every transfer is a pread or pwrite, so a
// stray pointer in the host can never reach a file. A descriptor opened with
// TX_MODE_MAPPED_WRITES gets a window of its own, MAP_SHARED, through which
// small positioned reads and in-place writes are copies (the bytes are in
// the page cache the moment the copy ends, as after a pwrite). The host takes
// on the risk LMDB's MDB_WRITEMAP documents: while the file is open, a wild
// write of the host's into the window changes the file.
//
// What bounds that risk and keeps the other guarantees:
//   - the window covers the file's length when it was mapped plus a margin
//     (a quarter of the file, 1 MiB to 64 MiB); a transfer past it makes a
//     new window, never a larger reservation on disk;
//   - an inaccessible guard page lies on each side of the window, so a host's
//     overrun of a neighbouring block faults instead of landing in the file;
//   - the window is not inherited by a forked child (MADV_DONTFORK), whose
//     transfers through the inherited descriptors are pread/pwrite;
//   - the window is the descriptor's own and ends at its close; a transfer
//     through a descriptor that now names another file never uses it;
//   - the file's length is the kernel's, asked at every transfer (fstat): a
//     write past the end (an append, or a write past a cut another process
//     made) goes to pwrite, which extends the file; a read is checked against
//     the length after the copy, so bytes past the real end are never
//     delivered (pread then reports the short read);
//   - no space is reserved ahead and nothing is cut: the file on disk always
//     ends where its content ends;
//   - a header write (offset 0) and a commit go through the system calls that
//     move the file's modification time;
//   - every copy runs under the SIGBUS guard (fault_guard.h), and none is made
//     while the guard cannot work: then pread/pwrite do the transfer.
#pragma once

#include <cstdint>

namespace tarvex::builtin::mapped {

// Gives a descriptor just opened its window (after detach: a window left
// under the same number by a close the engine never saw is let go first).
// Does nothing where a file cannot be mapped or lies
// on a network file system: that descriptor keeps pread/pwrite.
void attach(int fd, bool writable);
// Lets the descriptor's window go; called at every close, whatever it reports.
void detach(int fd);

// Copies out of the window; *count bytes, all of them or none. False: not
// served, use pread.
bool read(int fd, uint64_t offset, uint32_t count, void* buffer);
// Copies into the window, in place. False: not served, use pwrite.
bool write(int fd, uint64_t offset, uint32_t count, const void* buffer);
// True when the descriptor has a writable window (its commit moves the
// modification time, which copies do not).
bool writes_mapped(int fd);

}  // namespace tarvex::builtin::mapped
