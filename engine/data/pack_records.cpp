// PACK_RECORDS_XB: removes the records whose deletion flag is '*' and closes
// up the rest, in place, a buffer of records at a time.
//
// The file is read from the read slot and the kept records are written back
// at the write slot, which never passes the read slot. Between the two lie
// the "consumed" slots: records already moved down (stale copies) and
// records that were deleted. Neither a failure nor the death of the process
// part-way may leave those stale copies active, or every record moved so far
// would show up twice. So:
//
//  - Before the first move the header carries the packing mark and a
//    journal follows the last record (pack_journal.h): after every pass the
//    journal says where the slots stand, and a pass that writes over its own
//    unread originals keeps a copy of what it writes there first. A process
//    that dies at any point leaves enough for the next open to finish the
//    pack (finish_interrupted_pack).
//  - When a pass's write of kept records fails, it may have written part of
//    them over slots still holding that pass's originals; it is tried once
//    more, so that the pass either lands whole or the file is given up on.
//  - After a failure, every consumed slot gets the deletion flag '*' (read,
//    flag, write back, a buffer at a time), the journal is cut off and the
//    header keeps the old record count. The file then holds the compacted
//    records, deleted slots, and the untouched rest: every active record
//    once, in order. A second PACK_RECORDS_XB removes the deleted slots.
//  - At the end the header write (count, end-of-file mark, cut, commit) is
//    the only thing that shortens the file: the file is not cut before the
//    new count is on disk, so a failing header write cannot leave an old
//    count over a file too short for it. If the header write fails, the
//    consumed slots are flagged as above, so that the old count on disk
//    shows the same active records as the new count in memory.
//
// If the repair itself fails (a fault that does not go away), the status of
// the first failure is returned; the mark and the journal then stay, and the
// next open finishes the pack.
#include <cstdint>
#include <cstring>

#include "core/engine_state.h"
#include "data/data_internal.h"
#include "data/data_operations.h"
#include "data/pack_journal.h"
#include "platform/services.h"

namespace tarvex {
namespace {

constexpr uint32_t kDefaultBufferLimit = 131072;
constexpr uint32_t kOperationPack = 1;
constexpr uint32_t kSeekEnd = 2;

struct PackRun {
  DataControlBlock* dcb;
  TxProgressFn callback;
  ProgressRecord progress;
  uint8_t* buffer;
  uint32_t per_buffer;    // records per buffer
  uint32_t length;        // record length
  uint32_t total;         // records before the pack
  uint32_t journal;       // file offset of the journal head
  data::PackProgress at;  // the slots; kept and read describe a journaled pass
};

void report(PackRun* run, uint32_t percent) {
  store_progress(&run->dcb->head, static_cast<uint8_t>(percent));
  run->progress.percent = percent;
  if (run->callback != nullptr) run->callback(&run->progress);
}

// File offset of record slot `slot` (the file's end was checked to fit).
uint32_t slot_position(const PackRun* run, uint32_t slot) {
  return header_length(run->dcb) + (slot - 1) * run->length;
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

[[nodiscard]] int32_t write_journal_head(PackRun* run) {
  uint8_t head[data::kJournalHeadSize];
  data::encode_journal_head(run->at, head);
  return os::write_at(run->dcb->handle, run->journal, head, data::kJournalHeadSize);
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

// One pass: reads records from the read slot, writes the kept ones at the
// write slot (journaled first when they reach the pass's own originals),
// advances both slots and records them in the journal.
[[nodiscard]] int32_t pack_pass(PackRun* run) {
  DataControlBlock* dcb = run->dcb;
  const uint32_t length = run->length;
  uint32_t records = run->total - run->at.read_slot + 1;
  if (records > run->per_buffer) records = run->per_buffer;
  const uint32_t read_position = slot_position(run, run->at.read_slot);
  const uint32_t write_position = slot_position(run, run->at.write_slot);
  if (int32_t status = os::read_at(dcb->handle, read_position, run->buffer, records * length)) {
    return status;
  }
  const uint32_t kept = compact(run->buffer, records, length);
  const bool in_place = run->at.write_slot == run->at.read_slot && kept == records;
  int32_t failed = 0;
  if (kept > 0 && !in_place) {
    const uint32_t bytes = kept * length;
    if (run->at.write_slot + kept > run->at.read_slot) {
      run->at.kept = kept;
      run->at.read = records;
      int32_t status =
          os::write_at(dcb->handle, run->journal + data::kJournalHeadSize, run->buffer, bytes);
      if (status == 0) status = write_journal_head(run);
      run->at.kept = run->at.read = 0;
      if (status != 0) return status;
    }
    failed = os::write_at(dcb->handle, write_position, run->buffer, bytes);
    // Part of the block may have landed over this pass's own originals: it
    // must land whole before anything else is done, and the pack then stops
    // with the first failure.
    if (failed != 0 && os::write_at(dcb->handle, write_position, run->buffer, bytes) != 0) {
      return failed;
    }
  }
  run->at.write_slot += kept;
  run->at.read_slot += records;
  // A pass that wrote nothing leaves the journal's slots as good as before.
  if (kept == 0 || in_place) return 0;
  const int32_t recorded = write_journal_head(run);
  return failed != 0 ? failed : recorded;
}

// Passes until every record was read; 0 or the failing pass's status.
[[nodiscard]] int32_t run_passes(PackRun* run) {
  while (run->at.read_slot <= run->total) {
    const uint32_t done = run->at.read_slot - 1;
    uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / run->total);
    report(run, percent < 1 ? 1 : (percent > 99 ? 99 : percent));
    if (int32_t status = pack_pass(run)) return status;
  }
  return 0;
}

// After a failed pack: flags the consumed slots, cuts the journal off and
// clears the mark. The first failure is kept by the caller.
[[nodiscard]] int32_t undo_failed_pack(PackRun* run) {
  DataControlBlock* dcb = run->dcb;
  if (int32_t status = flag_consumed(run, slot_position(run, run->at.write_slot),
                                     slot_position(run, run->at.read_slot))) {
    return status;
  }
  if (int32_t status = os::write_at(dcb->handle, run->journal, &dbf::kEndOfFile, 1)) {
    return status;
  }
  if (int32_t status = os::write(dcb->handle, &dbf::kEndOfFile, 0)) return status;
  return write_data_header(dcb);
}

// Records per buffer for `size` bytes, so that a journal of that many
// records still ends within 32 bits. 0 when not even one fits.
uint32_t records_per_buffer(const PackRun* run, uint64_t size) {
  uint64_t per_buffer = size / run->length;
  if (per_buffer > run->total) per_buffer = run->total;
  const uint64_t room = UINT32_MAX - (uint64_t{run->journal} + data::kJournalHeadSize);
  if (per_buffer * run->length > room) per_buffer = room / run->length;
  return static_cast<uint32_t>(per_buffer);
}

// The compaction itself, from a validated file and an allocated buffer.
[[nodiscard]] int32_t pack_file(PackRun* run) {
  DataControlBlock* dcb = run->dcb;
  run->at = {1, 1, 0, 0};
  // The journal must be in place before the mark names it.
  int32_t status = write_journal_head(run);
  if (status == 0) status = mark_unclean(dcb, dbf::kUncleanPacking);
  if (status == 0) {
    status = run_passes(run);
    // Records that moved (or may have: a pass failed) have new numbers, and
    // every index of the table is out of date until it is rebuilt.
    if (status != 0 || run->at.write_slot != run->at.read_slot) advance_pack_generation(dcb);
  }
  if (status == 0) {
    set_record_count(dcb, run->at.write_slot - 1);
    status = write_data_header(dcb);
    if (status == 0 || !header_changed(dcb)) return status;  // a memo header failure
  }
  // Failure: the consumed slots must not show stale copies. The failure
  // that stopped the pack is what the caller gets.
  (void)undo_failed_pack(run);
  return status;
}

}  // namespace

namespace data {

int32_t finish_interrupted_pack(DataControlBlock* dcb) {
  PackRun run{};
  run.dcb = dcb;
  run.length = record_length(dcb);
  run.total = record_count(dcb);
  const uint64_t journal = header_length(dcb) + uint64_t{run.total} * run.length;
  if (run.length == 0 || journal + kJournalHeadSize >= UINT32_MAX) {
    return TX_DATA_NOT_CLOSED_CLEANLY;
  }
  run.journal = static_cast<uint32_t>(journal);
  uint8_t head[kJournalHeadSize];
  uint32_t got = 0;
  int32_t status = os::read_at(dcb->handle, run.journal, head, kJournalHeadSize, &got);
  if (status != 0) return status;
  // No journal after the header's count: the pack's last header write got to
  // the file (it keeps the mark until the cut), and the records are the
  // header's count; the header write of the repair cuts the rest off.
  if (got < sizeof kJournalSignature ||
      std::memcmp(head, kJournalSignature, sizeof kJournalSignature) != 0) {
    mark_header_changed(dcb);
    return 0;
  }
  if (got < kJournalHeadSize) return TX_DATA_NOT_CLOSED_CLEANLY;
  PackProgress& at = run.at;
  const uint64_t end = uint64_t{run.total} + 1;
  if (!decode_journal_head(head, &at) || at.write_slot == 0 || at.write_slot > at.read_slot ||
      at.read_slot > end || at.kept > at.read || at.read_slot + uint64_t{at.read} > end ||
      at.write_slot + uint64_t{at.kept} > at.read_slot + uint64_t{at.read}) {
    return TX_DATA_NOT_CLOSED_CLEANLY;
  }
  if (run.total == 0) return 0;
  run.per_buffer = records_per_buffer(&run, kDefaultBufferLimit);
  if (run.per_buffer < at.kept) run.per_buffer = at.kept;
  if (run.per_buffer == 0) run.per_buffer = 1;
  status = os::allocate(run.per_buffer * run.length, reinterpret_cast<void**>(&run.buffer));
  if (status != 0) return status;
  if (at.kept > 0) {
    // The journaled pass, again: its kept records from the journal.
    const uint32_t bytes = at.kept * run.length;
    status = os::read_at(dcb->handle, run.journal + kJournalHeadSize, run.buffer, bytes);
    if (status == 0)
      status = os::write_at(dcb->handle, slot_position(&run, at.write_slot), run.buffer, bytes);
    at.write_slot += at.kept;
    at.read_slot += at.read;
    at.kept = at.read = 0;
    if (status == 0) status = write_journal_head(&run);
  }
  if (status == 0) status = run_passes(&run);
  if (status == 0) {
    set_record_count(dcb, at.write_slot - 1);
    if (at.write_slot != at.read_slot) advance_pack_generation(dcb);
  }
  (void)os::release(run.buffer);  // the pack's own status is what counts
  return status;
}

}  // namespace data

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
    // The header on disk must carry the count the journal is placed by.
    status = write_data_header(run.dcb);
  }
  if (status == 0) {
    uint64_t end = header_length(run.dcb) +
                   static_cast<uint64_t>(record_count(run.dcb)) * record_length(run.dcb);
    // Positions, the journal's included, must stay 32-bit.
    if (end + data::kJournalHeadSize >= UINT32_MAX) status = TX_POSITION_RANGE;
    run.journal = static_cast<uint32_t>(end);
    // The records the header counts must all be in the file: the journal
    // after them must not stretch a short file.
    uint32_t size = 0;
    if (status == 0) status = os::seek(run.dcb->handle, kSeekEnd, 0, &size);
    if (status == 0 && size < end) status = TX_SHORT_READ;
  }
  if (status == 0) {
    run.total = record_count(run.dcb);
    run.length = record_length(run.dcb);
    uint64_t size = static_cast<uint64_t>(sysvar(TX_SYSVAR_PACK_BUFFER)) & UINT32_MAX;
    if (size == 0) {
      size = static_cast<uint64_t>(run.length) * run.total;
      if (size > kDefaultBufferLimit) size = kDefaultBufferLimit;
    }
    run.per_buffer = records_per_buffer(&run, size);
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
