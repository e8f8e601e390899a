// The writer byte: how one opener tells a live writer from a dead one.
//
// A process that has put the "not closed cleanly" mark into a file's header
// (data file byte 14, index header byte 0x070) holds an exclusive lock on
// byte 0xFFFFFFFF of that file until the header write that clears the mark.
// The lock belongs to the open file description, so the operating system
// drops it when the process dies. Whoever later finds the mark set asks for
// the same byte: granted, the writer is gone and the mark is left over from
// a crash; refused, the writer is alive and the mark is simply work in
// progress (another process sharing the file), which is not touched.
//
// No record range reaches byte 0xFFFFFFFF (a range must end within 32 bits)
// and the whole-file lock covers 0 .. 0x7FFFFFFE, so the lock protocol of
// LOCK_XB never meets this byte, in this process or another.
#pragma once

#include <cstdint>

namespace tarvex {

constexpr uint32_t kWriterByte = 0xFFFFFFFFu;

// Takes the writer byte exclusively; the lock service's status (a conflict:
// another live process holds it).
[[nodiscard]] int32_t take_writer_byte(int32_t handle);

// True for the statuses of a lock refused because another handle holds it
// (the lock service reports the platform's EAGAIN or EACCES).
bool is_lock_conflict(int32_t status);

// Gives the writer byte back; a failure is of no consequence (the byte goes
// with the handle at close at the latest).
void release_writer_byte(int32_t handle);

}  // namespace tarvex
