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
// last) is served from the read-ahead block; reading the same record again,
// or any other record, goes to the file. The block holds what the file held
// when it was read, kept equal to it by this handle's own writes (a record or
// a deletion flag written is copied in; a failed write forgets the block).
// It is forgotten wherever another process's changes must become visible or
// the records move: header re-read (every whole-file lock), record-range
// locks, append, removal of the last record, PACK_RECORDS_XB, ZAP_DATA_XB.
#pragma once

#include <cstdint>

namespace tarvex {

struct DataControlBlock;

constexpr uint32_t kRecordReadAheadBytes = 16384;

struct RecordReadAhead {
  uint32_t first;      // first record held; 0 = none
  uint32_t count;      // records held
  uint32_t last_read;  // the record read last; 0 = none
  uint8_t* bytes;      // kRecordReadAheadBytes; null: no read-ahead
};

// Reads record `number`, whose file position is `position`, into `buffer`
// (record-length bytes): from the block when the read continues a walk and
// the block holds the record, else from the file, filling the block when the
// read continues a walk. 38 short read, read statuses.
[[nodiscard]] int32_t read_record_ahead(DataControlBlock* dcb, uint32_t number, uint32_t position,
                                        void* buffer);

// After a successful write of `count` bytes at `offset` within record
// `number`: the block's copy follows. After a failed one, call
// forget_read_ahead.
void note_record_written(DataControlBlock* dcb, uint32_t number, uint32_t offset, const void* bytes,
                         uint32_t count);

// Empties the block and ends the walk.
void forget_read_ahead(DataControlBlock* dcb);

}  // namespace tarvex
