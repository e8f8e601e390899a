// Shared file mappings behind the built-in file routines.
//
// A read or write through a descriptor the built-in open made is a copy to or
// from a MAP_SHARED mapping of the file: the bytes are in the kernel's page
// cache the moment the copy ends, so they outlive the process and every other
// process sees them at once, as after a pwrite, without a system call per
// transfer. Only the built-in routines use the mappings; a host's replacement
// vectors still get every read and write.
//
// One view per file (device and inode) is kept for the whole process, however
// many descriptors are open on it:
//   - size: the end of the file as this process's calls see and make it;
//   - extent: what the file holds on disk, the size plus space reserved ahead
//     of appends (fallocate, so a full disk is a status and never a fault).
// The reservation is cut back (extent = size) whenever the file must look
// finished to someone else: when the header at offset 0 is rewritten (the
// point where every format clears its mark, whatever the commit routine
// does), before any lock call, at commit, and when the last descriptor of the
// file closes. Each file
// format marks its file before the first write past the last header write
// (data, index and memo headers), so a process killed while space is reserved
// leaves a marked file whose recovery cuts the reserved zeros away.
//
// A copy that faults (another process cut the file short under this view)
// is caught and the transfer falls back to pread/pwrite, which report the
// status the file gives.
#pragma once

#include <cstdint>

namespace tarvex::builtin::mapped {

// Starts a view for a descriptor just opened (shared with the process's other
// descriptors of the same file). Does nothing where a file cannot be mapped,
// or lies on a network file system: the transfers of that descriptor then
// stay pread/pwrite.
void attach(int fd, bool writable);
// Ends the descriptor's share of its view; the last one cuts the reservation.
// Returns the status of that cut (the descriptor is let go either way).
int32_t detach(int fd);
bool attached(int fd);

// Copies out of the view: *count becomes the bytes read, fewer at the end of
// the file. False: not served, use pread (for a large read, *count is first
// cut to the bytes the file holds before its end).
bool read(int fd, uint64_t offset, uint32_t* count, void* buffer);
// Copies into the view, reserving space ahead when the write passes the
// extent. False: not served (a large write among others), use pwrite;
// otherwise *status is the result.
bool write(int fd, uint64_t offset, uint32_t count, const void* buffer, int32_t* status);
// The file's end as this process sees it: its own end while it holds space
// reserved ahead, else the length on disk.
uint64_t size(int fd);
// True when a write ending at `end` reaches past the file's content as this
// process last saw it (an append, into reserved zeros or new space).
bool appends(int fd, uint64_t end);
// After a write through the descriptor itself that ended at `end`.
void note_written(int fd, uint64_t end);
// Sets the end of the file (ftruncate) and the view with it; without a view,
// only the file.
int32_t set_size(int fd, uint64_t size);
// Cuts the reservation so the file on disk ends where its content ends.
int32_t finish(int fd);
// After a lock is granted: takes the file's size from the disk, where another
// process may have changed it.
void refresh(int fd);

}  // namespace tarvex::builtin::mapped
