// PACK_RECORDS_XB: removes the records whose deletion flag is '*' and closes
// up the rest, in place, a buffer of records at a time.
//
// The file is read from the read position and the kept records are written
// back at the write position, which never passes the read position. Between
// the two lie the "consumed" slots: records already moved down (stale
// copies) and records that were deleted. A failure part-way must not leave
// those stale copies active, or every record moved so far would show up
// twice. So:
//
//  - When a pass's write of kept records fails, it may have written part of
//    them over slots still holding that pass's originals; it is tried once
//    more, so that the pass either lands whole or the file is given up on.
//  - After a failure, every consumed slot gets the deletion flag '*' (read,
//    flag, write back, a buffer at a time), and the header keeps the old
//    record count. The file then holds the compacted records, deleted
//    slots, and the untouched rest: every active record once, in order. A
//    second PACK_RECORDS_XB removes the deleted slots.
//  - At the end the header write (count, end-of-file mark, cut, commit) is
//    the only thing that shortens the file: the file is not cut before the
//    new count is on disk, so a failing header write cannot leave an old
//    count over a file too short for it. If the header write fails, the
//    consumed slots are flagged as above, so that the old count on disk
//    shows the same active records as the new count in memory.
//
// If the repair itself fails (a fault that does not go away), the status of
// the first failure is returned and the file may hold stale copies.
#include <cstdint>
#include <cstring>

#include "data/data_internal.h"
#include "gate/engine_state.h"
#include "gate/operations.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kDefaultBufferLimit = 131072;
constexpr uint32_t kOperationPack = 1;

struct PackRun {
  DataControlBlock* dcb;
  TxProgressFn callback;
  ProgressRecord progress;
  uint8_t* buffer;
  uint32_t per_buffer;  // records per buffer
  uint32_t length;      // record length
};

void report(PackRun* run, uint32_t percent) {
  store_progress(&run->dcb->head, static_cast<uint8_t>(percent));
  run->progress.percent = percent;
  if (run->callback != nullptr) run->callback(&run->progress);
}

// Moves the records of the buffer that are not deleted down over the deleted
// ones, keeping their order; returns how many are left.
uint32_t compact(uint8_t* buffer, uint32_t records, uint32_t length) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < records; ++i) {
    uint8_t* record = buffer + static_cast<uint64_t>(i) * length;
    if (record[0] == dbf::kDeletedFlag) continue;
    if (kept != i) std::memmove(buffer + static_cast<uint64_t>(kept) * length, record, length);
    ++kept;
  }
  return kept;
}

// Flags every record from `begin` to `end` (file offsets) as deleted.
[[nodiscard]] int32_t flag_consumed(PackRun* run, uint32_t begin, uint32_t end) {
  while (begin < end) {
    uint32_t records = (end - begin) / run->length;
    if (records > run->per_buffer) records = run->per_buffer;
    uint32_t bytes = records * run->length;
    int32_t status = os::read_at(run->dcb->handle, begin, run->buffer, bytes);
    if (status != 0) return status;
    for (uint32_t i = 0; i < records; ++i) run->buffer[i * run->length] = dbf::kDeletedFlag;
    status = os::write_at(run->dcb->handle, begin, run->buffer, bytes);
    if (status != 0) return status;
    begin += bytes;
  }
  return 0;
}

// The compaction itself, from a validated file and an allocated buffer.
[[nodiscard]] int32_t pack_file(PackRun* run) {
  DataControlBlock* dcb = run->dcb;
  const uint32_t total = record_count(dcb);
  const uint32_t length = run->length;
  uint32_t remaining = total;
  uint32_t per_pass = run->per_buffer;
  uint32_t read_position = header_length(dcb);
  uint32_t write_position = read_position;
  uint32_t kept = 0;
  int32_t status = 0;

  while (remaining > 0) {
    uint32_t percent =
        static_cast<uint32_t>(static_cast<uint64_t>(total - remaining) * 100 / total);
    report(run, percent < 1 ? 1 : (percent > 99 ? 99 : percent));
    uint32_t bytes = per_pass * length;
    status = os::read_at(dcb->handle, read_position, run->buffer, bytes);
    if (status != 0) break;
    uint32_t left = compact(run->buffer, per_pass, length);
    if (left > 0) {
      status = os::write_at(dcb->handle, write_position, run->buffer, left * length);
      if (status != 0) {
        // Part of the block may have landed over this pass's own originals:
        // it must land whole before anything else is done.
        if (os::write_at(dcb->handle, write_position, run->buffer, left * length) != 0) {
          return status;
        }
      }
    }
    read_position += bytes;
    write_position += left * length;
    kept += left;
    remaining -= per_pass;
    if (remaining < per_pass) per_pass = remaining;
    if (status != 0) break;
  }

  if (status == 0) {
    set_record_count(dcb, kept);
    status = write_data_header(dcb);
    if (status == 0 || !header_changed(dcb)) return status;  // a memo header failure
  }
  // Failure: the consumed slots must not show stale copies. The failure
  // that stopped the pack is what the caller gets.
  (void)flag_consumed(run, write_position, read_position);
  return status;
}

}  // namespace

int32_t op_pack_records_xb(void* pack) {
  auto* p = static_cast<HandlePack*>(pack);
  PackRun run{};
  run.callback = reinterpret_cast<TxProgressFn>(sysvar(TX_SYSVAR_PROGRESS));
  run.progress.operation = kOperationPack;
  run.progress.handle = p->handle;
  int32_t status = find_data_file(p->handle, &run.dcb);
  if (status == 0) forget_read_ahead(run.dcb);  // the records move
  if (status == 0) {
    uint32_t first = 0;
    status = record_position(run.dcb, 1, &first);  // 8609 for an empty file
  }
  if (status == 0) {
    uint64_t end = header_length(run.dcb) +
                   static_cast<uint64_t>(record_count(run.dcb)) * record_length(run.dcb);
    if (end >= UINT32_MAX) status = TX_POSITION_RANGE;  // positions must stay 32-bit
  }
  if (status == 0) {
    uint32_t count = record_count(run.dcb);
    run.length = record_length(run.dcb);
    uint64_t size = static_cast<uint64_t>(sysvar(TX_SYSVAR_PACK_BUFFER)) & UINT32_MAX;
    if (size == 0) {
      size = static_cast<uint64_t>(run.length) * count;
      if (size > kDefaultBufferLimit) size = kDefaultBufferLimit;
    }
    uint64_t per_buffer = size / run.length;
    if (per_buffer > count) per_buffer = count;
    if (per_buffer * run.length > UINT32_MAX) per_buffer = UINT32_MAX / run.length;
    run.per_buffer = static_cast<uint32_t>(per_buffer);
    if (run.per_buffer == 0) status = TX_PACK_BUFFER_SMALL;
  }
  if (status == 0) {
    status = os::allocate(run.per_buffer * run.length, reinterpret_cast<void**>(&run.buffer));
  }
  if (status == 0) {
    record_work_buffer(WorkSlot::kPackRecords, run.buffer);
    status = pack_file(&run);
    clear_work_buffer(WorkSlot::kPackRecords);
    (void)os::release(run.buffer);  // the pack's own status is what counts
  }
  // In every case: the progress byte back to 0 and a last call with 0.
  if (run.dcb != nullptr) store_progress(&run.dcb->head, 0);
  run.progress.percent = 0;
  if (run.callback != nullptr) run.callback(&run.progress);
  return status;
}

}  // namespace tarvex
