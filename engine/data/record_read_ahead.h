// Read-ahead for walks over neighbouring records.
//
// A walk through the records in file order (GET_NEXT_XB over an index whose
// keys follow the records, GET_RECORD_XB 1, 2, 3 ..., UPDATE_XB over every
// row) would make one read per record. When a record is read right after its
// neighbour, the next records in the same direction, up to
// kRecordReadAheadBytes, come with it in one transfer and serve the reads
// that continue the walk.
//
// Only a read that continues a walk (the record after or before the one read
// last) is served from the read-ahead block, and only while this handle holds
// its whole-file lock: other processes that share the file change records
// under a lock of their own, which the held lock keeps out, while without it
// they may change any record at any time, and a read must return what the
// file holds. Within this process every write to the file, through any
// handle, moves the file's write count (services.h); the block is stamped with
// the count it matches, so another handle's write, or a plain file code's,
// makes it stale, while writes to other files (its indexes, its memo file)
// leave it in use.
// This handle's own record writes are copied in and keep it current; a failed
// write forgets it. It is also forgotten wherever the records move or another
// process's changes must become visible: header re-read (every whole-file
// lock), record-range locks, append, removal of the last record,
// PACK_RECORDS_XB, ZAP_DATA_XB.
#pragma once

#include <cstdint>

namespace tarvex {

struct DataControlBlock;

constexpr uint32_t kRecordReadAheadBytes = 16384;

struct RecordReadAhead {
  uint32_t first;      // first record held; 0 = none
  uint32_t count;      // records held
  uint32_t last_read;  // the record read last; 0 = none
  uint64_t writes;     // the services' write count the block matches
  uint8_t* bytes;      // kRecordReadAheadBytes; null: no read-ahead
};

// Reads record `number`, whose file position is `position`, into `buffer`
// (record-length bytes): from the block when the read continues a walk under
// the handle's whole-file lock and the block holds the record and is
// current, else from the file, filling the block when the read continues
// such a walk. 38 short read, read statuses.
[[nodiscard]] int32_t read_record_ahead(DataControlBlock* dcb, uint32_t number, uint32_t position,
                                        void* buffer);

// True while the block matches the file. Asked before a write of this
// handle's, whose own count then makes it look stale.
bool read_ahead_current(const DataControlBlock* dcb);

// After a successful write of `count` bytes at `offset` within record
// `number`, with `was_current` from read_ahead_current before the write: a
// current block takes the bytes and stays current, any other is forgotten.
// After a failed write, call forget_read_ahead.
void note_record_written(DataControlBlock* dcb, uint32_t number, uint32_t offset, const void* bytes,
                         uint32_t count, bool was_current);

// Empties the block and ends the walk.
void forget_read_ahead(DataControlBlock* dcb);

}  // namespace tarvex
