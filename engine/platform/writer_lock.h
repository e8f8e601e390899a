// The writer byte: how one opener tells a live writer from a dead one.
//
// A process that has put the "not closed cleanly" mark into a file's header
// (data file byte 14, index header byte 0x070) holds an exclusive lock on
// byte 0xFFFFFFFF of that file until the header write that clears the mark.
// The lock belongs to the open file description, so the operating system
// drops it when the process dies. Whoever later finds the mark set asks
// writer_state whether that writer lives; the answer is one of three, and
// every reader of a mark acts on it the same way:
//
//   alive    the byte is held through another handle (of another process, or
//            another handle of this one): the mark is work in progress and
//            is left alone. The file is opened as it is.
//   gone     nobody holds the byte: the mark was left by a writer that died.
//            A data file opened for writing is repaired (the repairer takes
//            the byte first, so that two openers never repair at once); one
//            opened read-only counts its records for itself and refuses a
//            half-done pack with 8613. An index opens with 8524 until
//            REINDEX_XB.
//   unknown  the question could not be answered (a host's lock routine that
//            fails with anything but a conflict, for example on a read-only
//            handle). The writer may live, so nothing is repaired: a data
//            file opened for writing, or marked by a pack, is refused with
//            8613; one opened read-only with a plain mark counts its records
//            for itself (it writes nothing, and whole records are whole
//            whether their writer lives or not). An index opens with 8524.
//
// The built-in lock routine is asked without taking the byte (F_OFD_GETLK),
// so a read-only handle gets a true answer. A host's lock routine cannot be
// asked that way: the byte is taken and given back through it, a conflict
// meaning alive, success gone, any other status unknown.
//
// Two lock holders can find the same mark at once (two shared locks): one
// repairs, and the other finds the writer byte held by the repairer. It must
// not go on with the dead writer's count, so the repair byte tells the two
// kinds of holder apart: a repairer holds it exclusively from before it takes
// the writer byte until the repair is in the file. Whoever finds the writer
// alive waits for the repair byte (a live writer never holds it) and reads
// the header once more. The byte lies at 2^32 + 256 (os::lock_engine_byte),
// where no call of the lock service reaches, beside the write-ahead area's
// bytes (2^32 .. 2^32 + 128, write_ahead.cpp). With a host's lock routine it
// is not used: such a holder goes on as it found the file.
//
// No record range reaches byte 0xFFFFFFFF (a range must end within 32 bits)
// and the whole-file lock covers 0 .. 0x7FFFFFFE, so the lock protocol of
// LOCK_XB never meets this byte, in this process or another.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kWriterByte = 0xFFFFFFFFu;
// The whole-file lock of LOCK_XB and the repair at open.
constexpr uint32_t kWholeFileOffset = 0;
constexpr uint32_t kWholeFileLength = 0x7FFFFFFF;

constexpr uint32_t kRepairByte = 256;

enum class WriterState { kAlive, kGone, kUnknown };

// Whether the writer that left a mark in the file of `handle` lives; nothing
// is kept locked afterwards.
[[nodiscard]] WriterState writer_state(int32_t handle);

// Takes the writer byte exclusively; the lock service's status (a conflict:
// another live process holds it).
[[nodiscard]] int32_t take_writer_byte(int32_t handle);

// True for the statuses of a lock refused because another handle holds it
// (the lock service reports the platform's EAGAIN or EACCES).
bool is_lock_conflict(int32_t status);

// Gives the writer byte back; a failure is of no consequence (the byte goes
// with the handle at close at the latest).
void release_writer_byte(int32_t handle);

// Takes the repair byte exclusively, never waiting: 0 (also when the byte
// is not used), or the lock service's status (a conflict: another handle
// repairs).
[[nodiscard]] int32_t take_repair_byte(int32_t handle);
void release_repair_byte(int32_t handle);

// Waits while another handle repairs the file. True when the repair byte is
// used: the header is then worth reading again, since a repair may have
// ended between the look at the writer byte and this wait.
bool await_repair(int32_t handle);

}  // namespace tarvex
