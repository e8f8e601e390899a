// The built-in platform routines over POSIX and Linux, one per vector, with
// exactly the call form a host replacement has (tarvex.h). The services
// (services.h) call them when the vector is 0; a replacement that wants to
// pass a call on to the platform (the fault-injecting vectors of the tests,
// for example) calls them directly.
//
// Each returns 0 or a status: the failing call's errno unchanged, or one of
// the platform-style codes of tarvex.h (8 memory, 15 drive, 39 nothing
// written, 80 exists, 105 abandoned mutex, 640 busy, 8305 handle below 3).
#pragma once

#include <cstdint>

#include "platform/builtin_mutex.h"
#include "tarvex/tarvex.h"

namespace tarvex::builtin {

// The built-in file routines keep state per descriptor (the position a
// positioned transfer owes, the mapped window) in tables indexed by the
// descriptor; descriptors from this bound up go without it, on the plain path.
constexpr int kTrackedHandles = 4096;
inline bool tracked(int32_t handle) { return handle >= 0 && handle < kTrackedHandles; }

// Files (builtin_files.cpp).
int32_t close_file(int32_t handle);     // 8305 below 3
int32_t make_dir(const char* name);     // mode 0777 less the umask
int32_t create_file(const char* name);  // O_EXCL, mode 0666 less the umask; 80 if it exists
// As create_file with the permission bits given (the reindex work file: 0600).
int32_t create_file_with_mode(const char* name, uint32_t permissions);
int32_t delete_file(const char* name);
int32_t rename_file(const char* old_name, const char* new_name);
// Never creates. Access bits 0-1, hints bits 8-9 (posix_fadvise); the sharing
// bits are accepted and not enforced. TX_MODE_MAPPED_WRITES maps the file
// for read_at and write_at (mapped_files.h). A descriptor below 3 is closed and 8305.
int32_t open_file(const char* name, uint32_t mode, int32_t* handle);
// Carries on after EINTR and short transfers until done, end of file or an
// error; an error after some bytes were read ends with the bytes read.
int32_t read(int32_t handle, uint32_t* count, void* buffer);
// Offset is unsigned from the start (method 0), a signed 32-bit distance from
// the current position (1) or the end (2). A position beyond 32 bits: 75.
int32_t seek(int32_t handle, uint32_t method, uint32_t* offset);
int32_t commit(int32_t handle);
// Count 0: sets the end of the file at the current position. Otherwise writes
// on through EINTR and partial writes; an error after some bytes reports the
// bytes written (the caller compares), an error before any byte its errno.
int32_t write(int32_t handle, uint32_t* count, const void* buffer);
// seek (from the start) and read, or seek and write, in one pread/pwrite,
// with the statuses and counts of the two calls. The file position the two
// would have left is set by the next read, write or seek that depends on it.
// With `may_map`, a descriptor opened with TX_MODE_MAPPED_WRITES copies
// through its mapping instead (mapped_files.h); callers give it only while
// the open and close vectors are the built-ins, which keep the mappings.
// write_at sets *counted when the write-ahead layer counted the write against
// its file (write_ahead::count_write), whatever became of it.
int32_t read_at(int32_t handle, uint32_t offset, uint32_t* count, void* buffer, bool may_map);
int32_t write_at(int32_t handle, uint32_t offset, uint32_t* count, const void* buffer, bool may_map,
                 bool* counted);
// Open-file-description locks (fcntl F_OFD_SETLK), never waiting. Length 0
// locks nothing and is refused with 22 (POSIX would read it as "to the end").
int32_t lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length, intptr_t extra);
// Whether an exclusive lock on the range would be refused, asked without
// taking anything (fcntl F_OFD_GETLK): *held is true
// when another open file description, of this process or another, holds a
// lock over it. Works through read-only descriptors too.
int32_t lock_held(int32_t handle, uint32_t offset, uint32_t length, bool* held);
// A lock on one byte past 4 GiB (offset 2^32 + `byte`), where no lock of
// the 32-bit lock service can reach: the engine's own bytes between
// processes. `mode` as lock; `wait` blocks until it is granted. In use:
// 2s and 2s + 1 (s < 64), owner and replay byte of write-ahead area s, and
// 128, the use byte of the write-ahead object (write_ahead.cpp); 256, the
// repair byte (writer_lock.h).
int32_t lock_engine_byte(int32_t handle, uint32_t byte, uint32_t mode, bool wait);

// Work files (builtin_work_file.cpp), opened for reading and writing with the
// sequential hint, mode 0600.
// A new file in `directory` that never has a name (O_TMPFILE).
int32_t open_unnamed_file(const char* directory, int32_t* handle);
// True for the statuses of open_unnamed_file that mean the file system has
// no unnamed files (EOPNOTSUPP, EISDIR, EINVAL).
bool no_unnamed_files(int32_t status);
// Creates `name` (O_EXCL; 80 if it exists), opens it and unlinks it at once.
// *named is true when the unlink failed: the name stays for the caller.
int32_t open_and_unlink(const char* name, int32_t* handle, bool* named);
// For tests: open_unnamed_file answers EOPNOTSUPP while `refuse` is set, as
// on a file system without unnamed files.
void refuse_unnamed_files(bool refuse);

// Remote tests (builtin_system.cpp): the file system's magic number decides.
// Drive 0 is the current directory; any other drive is invalid (15).
int32_t drive_remote(uint32_t drive, uint32_t* result, uint32_t* extra);
// True for the statfs magic number of a network file system (NFS, SMB/CIFS,
// AFS, Ceph, 9P and the like).
bool remote_file_system(uint64_t magic);
int32_t handle_remote(int32_t handle, uint32_t* result, uint32_t* extra);

// Notifications: nothing to do on Linux.
int32_t startup_notify(TxExitRoutine exit_routine);
int32_t shutdown_notify(TxExitRoutine exit_routine);

// Memory (builtin_system.cpp): calloc / free. Allocation failure: 8.
int32_t allocate(uint32_t size, void** address);
int32_t free_memory(void* address);
uint32_t available_memory();  // MemAvailable, at most 0xFFFFFFFF

// Environment and time (builtin_system.cpp).
int32_t last_error(int32_t status, uint32_t* detail1, uint32_t* detail2, uint32_t* detail3);
// TMP, else TMPDIR; 2 when neither is set, 36 when the value needs more than
// 255 characters.
int32_t temp_directory(char* buffer);
// Version: kind 3 (POSIX) in bits 16-31, uname's major * 100 + minor below.
int32_t system_info(uint32_t* version, uint32_t* ticks, uint32_t* max_path,
                    uint32_t* max_component);
// Raises the soft RLIMIT_NOFILE towards the count wanted, never above the
// hard limit; the count granted is the resulting soft limit. Never fails.
int32_t handle_count(uint32_t* count);
int32_t date_time(uint32_t* time, uint32_t* date, uint32_t* weekday, uint32_t* extra);

// Mutex: builtin_mutex.h.

}  // namespace tarvex::builtin
