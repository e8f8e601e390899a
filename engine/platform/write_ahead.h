// The write-ahead area: small positioned writes kept in shared memory until
// the file needs them, so that a write costs a copy instead of a system call.
//
// Where the bytes live. One POSIX shared-memory object per file, named by the
// file's device and inode (/dev/shm/tarvex-wa-<device>-<inode>). It outlives
// the process that wrote into it, exactly like the page cache that pwrite
// fills, and does not outlive the machine, exactly like that cache either. The
// file itself is never mapped; the host's process holds only this area, and a
// stray write of the host's into it is found by the entry checks below before
// a byte of it reaches the file.
//
// Layout of the object (native byte order, it never leaves the machine):
//   0      header, 4096 bytes: "TXWA", version 3, the file's device, inode
//          and birth (statx birth time, else the inode generation, else 0:
//          an object left behind by a deleted file is not replayed into a new
//          file that got the same inode), 32 bytes reserved, then for each
//          area s < kAreas: u64 tail (bytes of entries published), u64 epoch
//          (moves at every reset of the area)
//   4096 + s * 32 MiB: area s, its entries from its first byte: u32 file
//          offset, u32 length, u32 check, u32 0, then the bytes, padded to a
//          multiple of 8. The check (32 bits of XXH3 over the bytes, then
//          over the epoch, the entry's place in the area, the offset and the
//          length): a stale entry past the tail, an entry moved, or bytes
//          changed by a stray write all fail it. Version 1 had another check,
//          version 2 areas of 8 MiB; an object of another version is taken as
//          new.
//   A writer fills its area to 8 MiB before it flushes it. While its
//   flushes keep writing many separate pieces (see kAreaStart) it fills
//   further: its area up to 32 MiB, then up to three more areas of its own,
//   128 MiB in all. The object is sparse, and pages are made present only as
//   they are used.
//
// Ownership. Area s belongs to the open file description that holds an
// exclusive lock on byte kAreaLockBase + 2s of the table file itself. The
// description's other locks (LOCK_XB ranges, the writer byte) go in the same
// step as that one when the description goes, at its close or at the death
// of its process. So no process is granted a range that a dead writer's
// pending bytes belong to while the area still looks owned.
//
// One description may own several areas. It fills them in ascending order of
// their numbers, and takes a further one only when it is empty and numbered
// above every area it owns; a replay goes through a file's areas in
// ascending order, so it applies a dead owner's entries in the order
// written. Before a description takes its first area it replays every area
// of a dead owner, so that none is applied after what it writes itself.
//
// The rules:
//   - write_at copies an entry and then moves the tail past it, before it
//     returns 0: what a call acknowledged is in the area. Writes into the
//     first 512 bytes (every format's header and its writer mark) and writes
//     of more than 16 KiB go to the file at once, after a flush.
//   - Everything an area holds goes to the file (a flush) before its
//     descriptor gives up any lock, before a commit, a seek, a sequential
//     transfer, a read that meets the pending bytes, a write through another
//     descriptor of the same file in this process, when the area is full, and
//     at close. Other processes see the bytes where the lock protocol says
//     they may: after the writer's unlock.
//   - A flush writes each byte's last value (as if the entries were applied
//     in order, merged into few pwritev calls), then resets the area.
//   - An area with a tail whose owner byte nobody holds was left by a dead
//     owner. It is flushed into the file under its replay lock (byte
//     kAreaLockBase + 2s + 1, taken waiting, so two replayers never race and
//     nobody passes one that is still at work) at every open, after every
//     lock granted, and at close.
//   - An entry whose check fails is damage: the entries before it are
//     applied, the area is reset, and the call that found it reports 8318.
//     Only entries whose bytes would reach the file are checked: one that a
//     later entry of the same offset and length replaced is never read.
//
// What a kill leaves, at each point:
//   - during the copy of an entry: the tail has not moved; the call never
//     returned 0, and the bytes are lost like those of a pwrite never made.
//   - with entries published: they are replayed by the next process that
//     opens the file, is granted a lock on it, or closes it.
//   - during a flush: the file holds some of the entries, the areas all of
//     them (they are reset only after every pwrite returned, in ascending
//     order, so a kill between two resets leaves the later entries); the
//     replay writes the same last values again.
//
// Which descriptors use it: read-write descriptors of regular files opened by
// the built-in open, but not those of files guarded by another file's lock
// (write_directly), while the transfer, seek, open and close vectors are the
// built-ins; not those of TX_MODE_MAPPED_WRITES, which copy through their own
// mapping, nor those of files on a network file system, whose other clients
// could never replay an area of this machine. If the object cannot be made or grown (no /dev/shm,
// no room), the descriptor writes with pwrite, as every descriptor did before; nothing is lost
// either way.
#pragma once

#include <cstdint>

#include "tarvex/tarvex.h"

namespace tarvex::builtin::write_ahead {

// Status of a write-ahead entry found damaged (tarvex.h TX_WRITE_AHEAD_DAMAGED).
constexpr int32_t kDamaged = TX_WRITE_AHEAD_DAMAGED;

// A descriptor the built-in open made: notes the file and replays areas of
// dead writers. `writable`: the descriptor may keep an area of its own.
[[nodiscard]] int32_t attach(int fd, bool writable);
// Flushes the descriptor's area and lets it go; removes the object when this
// was its last user and nothing is pending. Before the descriptor closes.
[[nodiscard]] int32_t detach(int fd);

// Takes a positioned write into the descriptor's area. False: the caller
// writes it itself (no area, too large; *status is then 0 or the status of
// the flush that has to come first and failed). Either way, when the layer
// noted the descriptor the write is counted against its file (count_write)
// and *counted is set.
bool write(int fd, uint64_t offset, uint32_t count, const void* buffer, int32_t* status,
           bool* counted);
// Flushes what the process holds for the descriptor's file.
[[nodiscard]] int32_t settle(int fd);
// As settle, when the range meets bytes still pending.
[[nodiscard]] int32_t settle_range(int fd, uint64_t offset, uint32_t count);
// The descriptor's writes go to the file at once from now on, never into an
// area. For a file that another file's lock guards (a memo file): a process
// that dies lets its descriptors go one at a time, so an area of the guarded
// file could still look owned after the guard's lock was granted to another
// process, and be replayed later over what that process wrote since.
[[nodiscard]] int32_t write_directly(int fd);
// After a lock on the descriptor was granted: replays the areas of dead
// writers of the file.
[[nodiscard]] int32_t replay_dead(int fd);

// Counts a write through the descriptor against its file (every descriptor
// of that file in this process shares the count). False when the descriptor
// is not one this layer noted: the caller then counts it against every file.
bool count_write(int fd);
// The writes counted against the descriptor's file, which stays noted while
// the descriptor is open; false when the descriptor is not one this layer
// noted.
bool file_writes(int fd, uint64_t* count);

// After the file (device, inode) lost its last name: removes its object, so
// that the areas of a writer that died are not left in /dev/shm for a file
// nobody can open any more.
void forget_file(uint64_t device, uint64_t inode);
// Flushes everything this process holds, for every file (tests that look at
// a file's bytes beside the engine).
[[nodiscard]] int32_t settle_all();
// True while the descriptor holds bytes not yet in the file (tests).
bool pending(int fd);

}  // namespace tarvex::builtin::write_ahead
