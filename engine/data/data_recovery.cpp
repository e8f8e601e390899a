// Recovery of a data file whose writer died with the "not closed cleanly"
// mark in its header (byte 14; see dbf_format.h).
//
// What a killed writer can leave, given the engine's write order:
//   - records appended after its last header write: they lie whole past the
//     record count on disk (a record is written before the count that names
//     it), and are counted again here, whole records only;
//   - a PACK_RECORDS_XB cut short: its journal after the last record says how
//     far it got, and the pack is finished (pack_records.cpp);
//   - a memo file whose header still names, as free, blocks that memos took
//     since: its free chain is rebuilt from the memos the records name.
// The header write that follows clears the mark. Nothing is repaired while
// the writer may live: the writer byte (platform/writer_lock.h) tells.
#include <cstdint>
#include <cstring>

#include "data/data_internal.h"
#include "memo/memo_blocks.h"
#include "platform/services.h"
#include "platform/writer_lock.h"

namespace tarvex {
namespace {

constexpr uint32_t kSeekEnd = 2;
constexpr uint32_t kScanBytes = 65536;  // records read per transfer by the memo scan

// The count of whole records the file holds, which may pass the header's.
// Every whole record counts, whatever its deletion flag holds (any byte but
// '*' is an active record, and a caller may store any): an append is one
// write of the whole record, nothing is written past a file's content ahead
// of need, and a record cut short by its writer's death is not whole.
[[nodiscard]] int32_t whole_records(DataControlBlock* dcb, uint32_t* count) {
  uint32_t size = 0;
  if (int32_t status = os::seek(dcb->handle, kSeekEnd, 0, &size)) return status;
  const uint32_t header = header_length(dcb);
  const uint32_t length = record_length(dcb);
  *count = record_count(dcb);
  if (length == 0 || size <= header) return 0;
  uint64_t whole = (size - header) / length;
  // The header write must still find a 32-bit end for the end-of-file mark.
  while (whole > 0 && header + whole * length >= UINT32_MAX) --whole;
  if (whole > *count) *count = static_cast<uint32_t>(whole);
  return 0;
}

// A memo number as a record stores it: digits, blanks (or NULs) around them.
bool parse_memo_number(const uint8_t* field, uint32_t width, uint32_t* number) {
  uint64_t value = 0;
  uint32_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
  const uint32_t first_digit = i;
  while (i < width && field[i] >= '0' && field[i] <= '9' && value <= UINT32_MAX) {
    value = value * 10 + (field[i++] - '0');
  }
  if (i == first_digit || value == 0 || value > UINT32_MAX) return false;
  while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
  if (i != width) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

bool is_memo_field(uint8_t type) { return type == 'M' || type == 'B' || type == 'G'; }

// Rebuilds the memo file's free chain from the memo numbers of every record,
// deleted ones included (an undelete brings their memos back).
[[nodiscard]] int32_t rebuild_memo_chain(DataControlBlock* dcb) {
  // This engine never writes another writer's memo file, so its chain
  // cannot be half-changed by us.
  if (dcb->memo.format != kMemoOwnFormat) return 0;
  const uint32_t length = record_length(dcb);
  // Every memo field counts (a header of another writer may hold more than
  // 255 fields): a field left out would free the blocks its memos use.
  auto usable_memo_field = [&](uint32_t number, FieldInfo* field) {
    return field_by_number(dcb, number, field) == 0 && is_memo_field(field->type) &&
           field->record_offset + field->width <= length;
  };
  uint32_t memo_fields = 0;
  for (uint32_t k = 1; k <= field_count(dcb); ++k) {
    FieldInfo field{};
    if (usable_memo_field(k, &field)) ++memo_fields;
  }
  const uint32_t records = record_count(dcb);
  const uint64_t most_refs = uint64_t{records} * memo_fields;
  const uint32_t per_scan = length <= kScanBytes ? kScanBytes / length : 1;
  const uint64_t field_bytes = uint64_t{memo_fields} * sizeof(FieldInfo);
  const uint64_t bytes = field_bytes + most_refs * sizeof(uint32_t) + uint64_t{per_scan} * length;
  if (bytes > UINT32_MAX) return TX_POSITION_RANGE;
  uint8_t* memory = nullptr;
  if (int32_t status = os::allocate(uint32_t(bytes), reinterpret_cast<void**>(&memory))) {
    return status;
  }
  auto* fields = reinterpret_cast<FieldInfo*>(memory);
  for (uint32_t k = 1, f = 0; k <= field_count(dcb); ++k) {
    FieldInfo field{};
    if (usable_memo_field(k, &field)) fields[f++] = field;
  }
  auto* refs = reinterpret_cast<uint32_t*>(memory + field_bytes);
  uint8_t* scan = memory + field_bytes + most_refs * sizeof(uint32_t);
  uint32_t found = 0;
  int32_t status = 0;
  for (uint32_t first = 1; memo_fields > 0 && first <= records && status == 0;) {
    const uint32_t batch = records - first + 1 < per_scan ? records - first + 1 : per_scan;
    uint32_t position = 0;
    status = record_position(dcb, first, &position);
    if (status == 0) status = os::read_at(dcb->handle, position, scan, batch * length);
    for (uint32_t r = 0; status == 0 && r < batch; ++r) {
      const uint8_t* record = scan + uint64_t{r} * length;
      for (uint32_t f = 0; f < memo_fields; ++f) {
        uint32_t number = 0;
        if (parse_memo_number(record + fields[f].record_offset, fields[f].width, &number)) {
          refs[found++] = number;
        }
      }
    }
    first += batch;
  }
  if (status == 0) status = memo_rebuild_chain(&dcb->memo, refs, found);
  (void)os::release(memory);  // the rebuild's status is the one that counts
  return status;
}

// Holds the repair byte for one repair.
class RepairByte {
 public:
  explicit RepairByte(int32_t handle) : handle_(handle), status_(take_repair_byte(handle)) {}
  ~RepairByte() {
    if (status_ == 0) release_repair_byte(handle_);
  }
  RepairByte(const RepairByte&) = delete;
  RepairByte& operator=(const RepairByte&) = delete;
  int32_t status() const { return status_; }

 private:
  int32_t handle_;
  int32_t status_;
};

}  // namespace

int32_t recover_data_file(DataControlBlock* dcb, uint8_t mark, uint32_t* repairs,
                          bool* read_again) {
  *repairs = 0;
  if (read_again != nullptr) *read_again = false;
  const WriterState writer = writer_state(dcb->handle);
  if (writer == WriterState::kAlive) {
    // Its mark is work in progress, unless the holder is another handle
    // repairing right now: then the header it writes is the one to read.
    if (read_again != nullptr) *read_again = await_repair(dcb->handle);
    return 0;
  }
  const bool writable = (dcb->head.open_mode & 0x3u) != 0;
  // A writer that may live is never repaired over, and a half-done pack
  // (stale copies of moved records) is never read.
  if (mark == dbf::kUncleanPacking && (!writable || writer == WriterState::kUnknown)) {
    return TX_DATA_NOT_CLOSED_CLEANLY;
  }
  if (!writable) {
    // Nothing can be written: the whole records are counted for this handle
    // only, which is right whether or not their writer lives.
    uint32_t count = 0;
    int32_t status = whole_records(dcb, &count);
    if (status == 0 && count != record_count(dcb)) {
      dbf::store_u32le(dcb->image + dbf::kOffRecordCount, count);
      *repairs |= kRepairedRecords;
    }
    return status;
  }
  if (writer == WriterState::kUnknown) return TX_DATA_NOT_CLOSED_CLEANLY;
  // One repairer at a time; another that found the writer gone as well
  // waits for this one and reads the header it wrote.
  RepairByte repair(dcb->handle);
  if (is_lock_conflict(repair.status())) {
    if (read_again != nullptr) *read_again = await_repair(dcb->handle);
    return 0;
  }
  if (repair.status() != 0) return TX_DATA_NOT_CLOSED_CLEANLY;
  // A live writer that took the byte first is at work: its mark stays.
  const int32_t taken = take_writer_byte(dcb->handle);
  if (is_lock_conflict(taken)) return 0;
  if (taken != 0) return TX_DATA_NOT_CLOSED_CLEANLY;

  int32_t status = 0;
  dcb->holds_writer_byte = true;
  dcb->unclean = mark;  // the file carries it; the header write below clears it
  if (mark == dbf::kUncleanPacking) {
    status = data::finish_interrupted_pack(dcb);
    if (status == 0) *repairs |= kRepairedPack;
  } else {
    uint32_t count = 0;
    status = whole_records(dcb, &count);
    if (status == 0 && count != record_count(dcb)) {
      set_record_count(dcb, count);
      *repairs |= kRepairedRecords;
    }
  }
  if (status == 0 && dcb->memo.handle != 0) {
    status = rebuild_memo_chain(dcb);
    if (status == 0) *repairs |= kRepairedMemoChain;
  }
  if (status == 0) status = write_data_header(dcb);
  return status;
}

int32_t recover_at_open(DataControlBlock* dcb) {
  // Another process may hold the whole-file lock and be writing with the
  // header it read: a repair beside it would count records and rebuild the
  // memo free chain under its feet, and it would go on with the chain it had.
  const bool writable = (dcb->head.open_mode & 0x3u) != 0;
  const uint32_t mode = writable ? 0 : TX_LOCK_SHARED;
  // Refused because another process holds a lock: the mark stays for the
  // next whole-file lock, whose re-read repairs under it. A lock routine that
  // cannot lock at all protects no one: the writer byte alone decides (and
  // when it cannot be told either, the open is refused).
  const int32_t locked = os::lock(dcb->handle, mode, kWholeFileOffset, kWholeFileLength);
  if (locked != 0) return is_lock_conflict(locked) ? 0 : reread_data_header(dcb);
  const int32_t status = reread_data_header(dcb);  // repairs when the writer is gone
  (void)os::lock(dcb->handle, TX_LOCK_UNLOCK, kWholeFileOffset, kWholeFileLength);
  return status;
}

}  // namespace tarvex
