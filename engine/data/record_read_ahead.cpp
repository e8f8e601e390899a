/*
 * Serves record reads from a block of neighbouring records loaded in one transfer.
 * read_record_ahead decides for each read whether it continues a walk under the whole-file lock,
 * refills the block through fill when it misses or is stale, then copies the record out. A count
 * of zero means the block is empty, and the write-count stamp tells whether it still matches the
 * file. A writer asks read_ahead_current before its write and passes the answer to
 * note_record_written afterwards, because its own write moves the count.
 */
#include "data/record_read_ahead.h"

#include <algorithm>
#include <cstring>

#include "data/data_file.h"
#include "platform/services.h"

namespace tarvex {
namespace {

bool holds(const RecordReadAhead& ahead, uint32_t number) {
  // Comparing number - first against count, rather than number against first + count, cannot wrap.
  return ahead.count != 0 && number >= ahead.first && number - ahead.first < ahead.count;
}

uint8_t* held_record(const DataControlBlock* dcb, uint32_t number) {
  return dcb->ahead.bytes + size_t(number - dcb->ahead.first) * record_length(dcb);
}

// Fills the block with the records from `number` onward (forward) or up to
// `number` (backward), as many as fit and exist; the file may hold fewer
// than the header counts, so a short transfer keeps the whole records it
// brought. 0 when the block then holds `number`.
[[nodiscard]] int32_t fill(DataControlBlock* dcb, uint32_t number, uint32_t position,
                           bool forward) {
  RecordReadAhead& ahead = dcb->ahead;
  const uint32_t length = record_length(dcb);
  const uint32_t fit = kRecordReadAheadBytes / length;
  const uint32_t count =
      forward ? std::min(fit, record_count(dcb) - number + 1) : std::min(fit, number);
  const uint32_t first = forward ? number : number - count + 1;
  // Emptied before the transfer, so a failed read leaves no half-filled block that looks valid.
  ahead.count = 0;
  uint32_t got = 0;
  // Backward example: length 100 gives fit 163; a read at record 50 gives count 50 and first 1,
  // and start is position minus 4900.
  const uint32_t start = position - (number - first) * length;
  if (int32_t status = os::read_at(dcb->handle, start, ahead.bytes, count * length, &got)) {
    return status;
  }
  ahead.first = first;
  // Integer division drops a trailing partial record.
  ahead.count = got / length;
  ahead.writes = os::write_count(dcb->handle);
  return holds(ahead, number) ? 0 : TX_SHORT_READ;
}

}  // namespace

int32_t read_record_ahead(DataControlBlock* dcb, uint32_t number, uint32_t position, void* buffer) {
  RecordReadAhead& ahead = dcb->ahead;
  const uint32_t length = record_length(dcb);
  const uint32_t last = ahead.last_read;
  ahead.last_read = number;
  const bool forward = last != 0 && number == last + 1;
  const bool backward = last != 0 && number + 1 == last;
  const bool locked = (dcb->head.state_flags & kStateLocked) != 0;
  if (ahead.bytes == nullptr || !locked || (!forward && !backward) ||
      length > kRecordReadAheadBytes / 2) {
    return os::read_at(dcb->handle, position, buffer, length);
  }
  if (!holds(ahead, number) || !read_ahead_current(dcb)) {
    if (int32_t status = fill(dcb, number, position, forward)) {
      ahead.count = 0;
      return status;
    }
  }
  std::memcpy(buffer, held_record(dcb, number), length);
  return 0;
}

bool read_ahead_current(const DataControlBlock* dcb) {
  return dcb->ahead.count != 0 && dcb->ahead.writes == os::write_count(dcb->handle);
}

void note_record_written(DataControlBlock* dcb, uint32_t number, uint32_t offset, const void* bytes,
                         uint32_t count, bool was_current) {
  if (!was_current) {
    dcb->ahead.count = 0;
    return;
  }
  if (holds(dcb->ahead, number)) std::memcpy(held_record(dcb, number) + offset, bytes, count);
  // Restamps the block because this handle's own write just moved the count.
  dcb->ahead.writes = os::write_count(dcb->handle);
}

void forget_read_ahead(DataControlBlock* dcb) {
  dcb->ahead.count = 0;
  dcb->ahead.last_read = 0;
}

}  // namespace tarvex
