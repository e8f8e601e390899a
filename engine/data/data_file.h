// The data file's door for other subsystems: the DataControlBlock and the
// internal entries that key building, the composite operations and the lock
// manager use with a control block already found. The file layout is in
// dbf_format.h.
#pragma once

#include <cstdint>

#include "core/registry.h"
#include "data/dbf_format.h"
#include "data/record_read_ahead.h"
#include "memo/memo_file.h"

namespace tarvex {

// The byte ranges this handle holds locked apart from its whole-file lock:
// its record-range locks, kept by the lock manager (lock/held_ranges.h).
// Locks of one handle merge on this platform, so the lock manager works out
// from this table what every byte must stay locked as when one lock changes.
constexpr uint32_t kMaxHeldRanges = 64;
struct HeldRange {
  uint32_t offset;
  uint32_t length;
  uint8_t mode;  // lock/held_ranges.h: shared or exclusive
};
struct HeldRanges {
  uint32_t count;
  HeldRange entries[kMaxHeldRanges];
};

struct DataControlBlock {
  ControlBlockHead head;  // per_kind: field count
  uint32_t lock_count;    // whole-file locks held (lock manager)
  MemoState memo;
  // The header image (32 bytes), the descriptors and the 0x0D terminator,
  // one contiguous image so that it moves in one transfer: the header-length
  // bytes read at open. It lives in the same allocation, right after the
  // block. Owned by the data-file code; see dbf_format.h for the layout.
  uint8_t* image;
  uint32_t image_size;    // the header length the file was opened with
  RecordReadAhead ahead;  // neighbouring records of a walk (record_read_ahead.h)
  int32_t handle;         // the file's handle (its registry key)
  HeldRanges ranges;      // record-range locks held (lock manager)
  // The "not closed cleanly" mark this handle has put into byte 14 of the
  // file (dbf::kUnclean*; kClean: none), and whether it holds the writer
  // byte meanwhile (platform/writer_lock.h). The image always keeps kClean there.
  uint8_t unclean;
  bool holds_writer_byte;
  bool records_inside_file;  // the file was seen to hold every counted record
                             // since the header was last read
};

// ---- header image accessors (no file access) -------------------------------

inline uint32_t record_count(const DataControlBlock* dcb) {
  return dbf::load_u32le(dcb->image + dbf::kOffRecordCount);
}
inline uint32_t header_length(const DataControlBlock* dcb) {
  return dbf::load_u16le(dcb->image + dbf::kOffHeaderLength);
}
inline uint32_t record_length(const DataControlBlock* dcb) {
  return dbf::load_u16le(dcb->image + dbf::kOffRecordLength);
}
inline uint32_t field_count(const DataControlBlock* dcb) {
  return static_cast<uint32_t>(dcb->head.per_kind);
}
inline uint8_t version_byte(const DataControlBlock* dcb) { return dcb->image[dbf::kOffVersion]; }
inline bool header_changed(const DataControlBlock* dcb) {
  return (dcb->head.state_flags & kStateHeaderChanged) != 0;
}
inline void mark_header_changed(DataControlBlock* dcb) {
  dcb->head.state_flags |= kStateHeaderChanged;
}
// Stores a record count in the header image and sets the header-changed flag
// (INSERT_XB's roll-back restores a saved count with it).
inline void set_record_count(DataControlBlock* dcb, uint32_t count) {
  dbf::store_u32le(dcb->image + dbf::kOffRecordCount, count);
  mark_header_changed(dcb);
}

// The pack generation (dbf_format.h): which renumbering of the records an
// index must have seen to be used with this table.
inline uint32_t pack_generation(const DataControlBlock* dcb) {
  return dbf::load_u32le(dcb->image + dbf::kOffPackGeneration);
}
// After records were renumbered: the next generation (never 0 again) into
// the image, header-changed flag set.
inline void advance_pack_generation(DataControlBlock* dcb) {
  uint32_t next = pack_generation(dcb) + 1;
  if (next == 0) next = 1;
  dbf::store_u32le(dcb->image + dbf::kOffPackGeneration, next);
  mark_header_changed(dcb);
}

// ---- lookups ---------------------------------------------------------------

// Looks up an open data file. Changes nothing. 8306 unknown handle (or 0),
// 8308 an index handle.
[[nodiscard]] inline int32_t find_data_file(int32_t handle, DataControlBlock** dcb) {
  ControlBlockHead* head = nullptr;
  if (int32_t status = find_control_block(handle, true, &head)) return status;
  *dcb = reinterpret_cast<DataControlBlock*>(head);
  return 0;
}

struct FieldInfo {
  uint32_t number;            // 1-based
  uint32_t record_offset;     // of the field's first byte; the deletion flag is 0
  uint32_t data_offset;       // the same, counted from the byte after the flag
  uint32_t width;             // length byte, or the long length when it is 0
  uint8_t type;               // type letter
  const uint8_t* descriptor;  // the 32 descriptor bytes in the image
};

// Field `number` (1 to the field count). Reads the image only. 8605 when the
// number is 0 or above the field count.
[[nodiscard]] int32_t field_by_number(const DataControlBlock* dcb, uint32_t number,
                                      FieldInfo* field);
// The first field whose stored name matches the 10 bytes at `name`, byte
// for byte (stored names are upper case and zero padded, so `name` must be
// too: 10 readable bytes, NUL padded). Reads the image only. 8604 when no
// field matches.
[[nodiscard]] int32_t field_by_name(const DataControlBlock* dcb, const char* name,
                                    FieldInfo* field);

// ---- records ---------------------------------------------------------------

// File offset of record `number`: header length + (number - 1) * record
// length. Reads the image only. 8609 for 0 or a number above the record
// count, 8606 for a record length of 0, 8316 when the offset passes 32 bits
// or system variable 40.
[[nodiscard]] int32_t record_position(const DataControlBlock* dcb, uint32_t number,
                                      uint32_t* position);

// Add record: writes record-length bytes of `record` after the last record
// and raises the record count in the image (header-changed flag set); the
// new number goes to *number. The header is not written. A failed write
// leaves the count as it was. 8310 no buffer, 8606, 8316, write statuses.
[[nodiscard]] int32_t add_record(DataControlBlock* dcb, const void* record, uint32_t* number);
// Read record: reads record `number` into `buffer`. 8310 no buffer, 8609,
// 8606, 8316, 38 short read, read statuses.
[[nodiscard]] int32_t read_record(DataControlBlock* dcb, uint32_t number, void* buffer);
// Write record: overwrites record `number`, deletion flag included. The
// header is not marked changed. 8310 no buffer, 8609, 8606, 8316, write
// statuses.
[[nodiscard]] int32_t write_record(DataControlBlock* dcb, uint32_t number, const void* buffer);

// ---- close -----------------------------------------------------------------

// Closes an open data file as CLOSE_DATA_XB does (EXIT_XB uses it): writes a
// changed header, closes the file and its memo file, releases the block. The
// platform close's status when it fails (the file stays open and registered
// with kKeepOnFailure), else 0 or 8192 + bits (header write, release, memo).
[[nodiscard]] int32_t close_data_file(DataControlBlock* dcb, CloseOnFailure on_failure);

// ---- header ----------------------------------------------------------------

// Puts `mark` into byte 14 of the file before a change that only a header
// write makes whole (an append, a memo change, a pack), and takes the writer
// byte so that no other opener mistakes the mark for a crash. Nothing is
// written when the file already carries `mark`. A writer byte that cannot be
// had (another process is writing the same file without locks) does not stop
// the change. Write statuses (the change must then not be made).
[[nodiscard]] int32_t mark_unclean(DataControlBlock* dcb, uint8_t mark);

// Repairs what a writer that died left in the file whose header carried
// `mark` (dbf::kUnclean*), once the writer byte shows that the writer is gone
// (a live writer's mark is left alone): whole records past the record count
// are counted, an interrupted PACK_RECORDS_XB is finished, and the memo
// file's free chain is rebuilt from the memos the records refer to; the
// header write then clears the mark. A handle without write access only
// counts the records in its image. *repairs receives kRepaired* bits.
// Another handle may be repairing the file at that moment (it holds the
// repair byte, writer_lock.h): then this one waits until the repair ends and
// sets *read_again, when given, for the header to be read once more; the
// image is left as it was.
// Read, write and memory statuses.
constexpr uint32_t kRepairedRecords = 0x1;
constexpr uint32_t kRepairedPack = 0x2;
constexpr uint32_t kRepairedMemoChain = 0x4;
[[nodiscard]] int32_t recover_data_file(DataControlBlock* dcb, uint8_t mark, uint32_t* repairs,
                                        bool* read_again);

// The repair at open, which holds no lock of the caller's: it runs only while
// no other process holds a lock on the file, with the whole file locked
// (exclusive; shared for a handle without write access) and the header read
// again under that lock. Refused, the mark stays for the next whole-file
// lock, whose re-read repairs under that lock. As recover_data_file.
[[nodiscard]] int32_t recover_at_open(DataControlBlock* dcb);

// Header write. When the header-changed flag is set: today's date into the
// image, the 32 header bytes to offset 0, 0x1A after the last record, the
// file cut after it, a commit, the flag cleared. Then, whatever the flag, the
// memo header when a memo file is open and its image changed. Last, the
// "not closed cleanly" mark leaves the file (with the data header when no
// memo header follows it) and the writer byte is given back. A failure
// leaves the flag and the mark set (the next header write tries again). 8606 header or
// record length 0, 8316 end of file beyond 32 bits, file-service statuses,
// the memo header write's status.
[[nodiscard]] int32_t write_data_header(DataControlBlock* dcb);

// Before a record is written: the file must hold every record the header
// counts, or the header disagrees with the file (a damaged count or record
// length) and a write would land far past its end. Asked of the file once
// per header read. 8612, or the size query's status.
[[nodiscard]] int32_t check_records_inside_file(DataControlBlock* dcb);
// Header re-read: the 32 header bytes from the file into the image, then the
// memo header when a memo file is open. The descriptors are not re-read, so a
// header whose header length differs from the open one is refused with 8605,
// and one whose record length cannot hold the fields with 8606; the image
// then stays as it was. 8307 while the header or the memo header has
// unwritten changes, 38 short read, read statuses, the memo re-read's status.
[[nodiscard]] int32_t reread_data_header(DataControlBlock* dcb);

}  // namespace tarvex
