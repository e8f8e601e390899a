// The services: the engine's only way to the operating system.
//
// Each wrapper looks up its vector; a nonzero vector is the host's
// replacement, called with the public call form of tarvex.h, otherwise the
// built-in POSIX routine runs. The wrapper rules live here, in one place:
//   - open: a handle below 3 is refused with 8305 (0 marks a free slot);
//   - close: a handle below 3 is refused with 8305;
//   - write: a replacement that reports another count than asked fails with
//     39; the built-in fails with 39 when it wrote nothing at all;
//   - allocate: a replacement that succeeds without an address fails with 8;
//     every block is zero-filled; system variable 26 counts allocations and
//     releases;
//   - handle count: a replacement is called only when more handles are wanted
//     than the engine already has.
// Every routine returns 0 or a status: errno unchanged, or a platform-style
// code of tarvex.h.
#pragma once

#include <cstdint>

#include "core/engine_state.h"
#include "platform/builtin_mutex.h"
#include "tarvex/tarvex.h"

namespace tarvex::os {

// Files.
[[nodiscard]] int32_t open_file(const char* name, uint32_t mode, int32_t* handle);
[[nodiscard]] int32_t create_file(const char* name);  // new, empty, closed; 80 if it exists
// As create_file, but the built-in gives the file mode 0600 (work files that
// hold keys of the user's data). A replacement create routine serves both.
[[nodiscard]] int32_t create_private_file(const char* name);
[[nodiscard]] int32_t close_file(int32_t handle);
[[nodiscard]] int32_t delete_file(const char* name);
[[nodiscard]] int32_t rename_file(const char* old_name, const char* new_name);
[[nodiscard]] int32_t make_dir(const char* name);
// Reads up to `count` bytes at the current position; *got receives the count
// read (a short count is not an error; callers that need it all report 38).
[[nodiscard]] int32_t read(int32_t handle, void* buffer, uint32_t count, uint32_t* got);
// Writes `count` bytes at the current position; a short write is 39. A count
// of 0 sets the end of the file at the current position.
[[nodiscard]] int32_t write(int32_t handle, const void* buffer, uint32_t count);
// As write, but a partial write of the built-in is not an error: *written
// gets the count written (WRITE_FILE_XB reports it). A replacement that
// reports another count than asked still fails with 39.
[[nodiscard]] int32_t write_counted(int32_t handle, const void* buffer, uint32_t count,
                                    uint32_t* written);
// method 0 start, 1 current, 2 end. *position (may be null) gets the new position.
[[nodiscard]] int32_t seek(int32_t handle, uint32_t method, uint32_t offset,
                           uint32_t* position = nullptr);
[[nodiscard]] int32_t commit(int32_t handle);
// mode: TX_LOCK_* bits. System variable 30 goes to a replacement.
[[nodiscard]] int32_t lock(int32_t handle, uint32_t mode, uint32_t offset, uint32_t length);
// Asks, without taking it, whether an exclusive lock on the range would be
// refused because another handle holds a lock over it. Only the built-in lock
// routine can be asked: with a replacement lock vector *answered is false
// and nothing is called (the caller then has to take the lock to find out).
[[nodiscard]] int32_t lock_held(int32_t handle, uint32_t offset, uint32_t length, bool* held,
                                bool* answered);
// A lock on the engine's own byte 2^32 + `byte` of the file, past every range
// the lock service can name (writer_lock.h lists them), taken through the
// built-in routine only: with a replacement lock vector the handle may not be
// a descriptor, so nothing is called and *used is false. `wait` blocks until
// the lock is granted.
[[nodiscard]] int32_t lock_engine_byte(int32_t handle, uint32_t byte, uint32_t mode, bool wait,
                                       bool* used);

// Positioned transfers: a seek from the start followed by the transfer,
// through the services above (so a replacement sees exactly those calls).
// When both vectors are the built-ins, one pread/pwrite does the work, and
// the file position the two calls would have left is set by the next call
// that depends on it.
// read_at reports 38 when fewer than `count` bytes came back, unless `got` is
// given, in which case the count read is returned there and a short read is
// not an error.
[[nodiscard]] int32_t read_at(int32_t handle, uint32_t offset, void* buffer, uint32_t count,
                              uint32_t* got = nullptr);
[[nodiscard]] int32_t write_at(int32_t handle, uint32_t offset, const void* buffer, uint32_t count);
// Positioned writes through the handle reach the file before they return,
// for a file that another file's lock guards (write_ahead.h says why).
// Nothing to do for a handle the built-in open did not make.
[[nodiscard]] int32_t write_directly(int32_t handle);
// Sets the end of the file at `offset` (seek, then a zero-byte write).
[[nodiscard]] int32_t truncate_at(int32_t handle, uint32_t offset);
// Size of the file; the position is restored afterwards.
[[nodiscard]] int32_t file_size(int32_t handle, uint32_t* size);

// Counts the writes the services pass on, for copies of file bytes: a write
// through any handle of this process to a file (a data file's own, a second
// handle of the same file, a plain file code) moves that file's count, so a
// copy stamped with it is known to be stale once it moved. A write through a
// handle the built-in open did not make (a host's open routine, a mapped
// file) moves every file's count.
uint64_t write_count(int32_t handle);
void count_write(int32_t handle);  // for the few writes made outside write_counted

// Remote tests.
[[nodiscard]] int32_t drive_remote(uint32_t drive, uint32_t* result);
[[nodiscard]] int32_t handle_remote(int32_t handle, uint32_t* result);

// Memory: zero-filled blocks.
[[nodiscard]] int32_t allocate(uint32_t size, void** address);
[[nodiscard]] int32_t release(void* address);  // null is accepted and does nothing
uint32_t available_memory();

// Environment and time.
[[nodiscard]] int32_t temp_directory(char* buffer);  // 256 bytes
[[nodiscard]] int32_t system_info(uint32_t* version, uint32_t* ticks, uint32_t* max_path,
                                  uint32_t* max_component);
// Raises the engine's handle count towards `wanted`; *granted gets the new count.
[[nodiscard]] int32_t handle_count(uint32_t wanted, uint32_t* granted);
// time: hour | minute<<8 | second<<16 | (ms/4)<<24; date: year | month<<16 | day<<24.
int32_t date_time(uint32_t* time, uint32_t* date, uint32_t* weekday);
[[nodiscard]] int32_t last_error(int32_t status, uint32_t* d1, uint32_t* d2, uint32_t* d3);
[[nodiscard]] int32_t startup_notify(TxExitRoutine exit_routine);
[[nodiscard]] int32_t shutdown_notify(TxExitRoutine exit_routine);

// Mutex.
[[nodiscard]] int32_t create_mutex(intptr_t* mutex);
[[nodiscard]] int32_t close_mutex(intptr_t mutex);
[[nodiscard]] int32_t wait_mutex(intptr_t mutex, uint32_t milliseconds);
// Inline, as the CallGate releases the mutex on every mutex-taking call.
[[nodiscard]] inline int32_t release_mutex(intptr_t mutex) {
  if (intptr_t routine = vector_item(TX_VEC_RELEASE_MUTEX)) {
    return reinterpret_cast<TxReleaseMutexFn>(routine)(mutex);
  }
  return builtin::release_mutex(mutex);
}
// One try without waiting, through the built-in routine, when neither the
// wait nor the release vector is replaced: as wait_mutex(mutex, 0). With a
// replacement in either: 640, and nothing is called.
[[nodiscard]] inline int32_t try_builtin_mutex(intptr_t mutex) {
  if (vector_item(TX_VEC_WAIT_MUTEX) != 0 || vector_item(TX_VEC_RELEASE_MUTEX) != 0) {
    return TX_ENGINE_BUSY;
  }
  return builtin::take_mutex_now(mutex);
}

// National language services (vectors 21, 20, 29).
[[nodiscard]] int32_t country_info(uint32_t* code_page, uint32_t* country_code,
                                   uint32_t charset_flag);
[[nodiscard]] int32_t collate_table(uint32_t code_page, uint32_t country_code, uint8_t* table,
                                    uint32_t charset_flag);
// Upper-cases in place up to the first NUL within max_length; calls nothing
// when that length is 0.
[[nodiscard]] int32_t upper_case(char* text, uint32_t max_length);

// Helpers.
// Creates a uniquely named work file (8 hex digits from the time) at the end
// of the directory name held in `directory` (which ends in '/').
[[nodiscard]] int32_t create_unique_work_file(char* directory);
// True when the create, open and delete vectors are the built-ins: only then
// is a work file made by open_unnamed_work_file (a host's routines must see
// the create, the open and the delete of the named file).
bool builtin_work_files();
// Opens a new work file in the directory named in `directory` (which ends in
// '/') for reading and writing, mode 0600, that has no name at any moment.
// On a file system without unnamed files it is created under a unique name
// (as above, written into `directory`) and unlinked straight after its open;
// *named is true only when that unlink failed.
[[nodiscard]] int32_t open_unnamed_work_file(char* directory, int32_t* handle, bool* named);
// Writes `value` right-aligned in `width` characters (upper-case hex digits
// for radix 16, '-' before negative decimals; '%' first when it does not fit).
void number_to_text(int32_t value, int width, int radix, char* out);

}  // namespace tarvex::os
