/*
 * Turns engine and platform status codes into readable text for messages. A sorted table pairs
 * each tarvex.h code with its constant's name and a plain meaning. describe_status looks a code up
 * there first, then reads it as the partial-close code plus flag bits, then as a platform error
 * number named by the C library, and otherwise prints the bare number. status_names hands the same
 * table out for listing.
 */
#include "status_names.h"

#include <tarvex/tarvex.h>

#include <algorithm>
#include <cstring>

namespace tarvex_cli {
namespace {

// The constant is written once: its value fills the code, and the preprocessor's # turns its
// spelling into the name, so the two cannot disagree.
#define TX_STATUS(name, meaning) \
  { name, #name, meaning }

// Entries must stay in ascending order of code, since find searches with lower_bound; one out of
// place makes lookups of it and its neighbours miss. Plain TX_CLOSE_PARTIAL is listed here, but
// the codes just above it, with flag bits added, are not; describe_status builds their text.
constexpr StatusName kStatusNames[] = {
    TX_STATUS(TX_OK, "success"),
    TX_STATUS(TX_NO_MEMORY, "not enough memory"),
    TX_STATUS(TX_INVALID_DRIVE, "invalid drive"),
    TX_STATUS(TX_SHORT_READ, "short read: the file ends before the data it should hold"),
    TX_STATUS(TX_DISK_FULL, "nothing written: the disk is full"),
    TX_STATUS(TX_FILE_EXISTS, "the file already exists"),
    TX_STATUS(TX_MUTEX_ABANDONED,
              "the previous owner of the engine mutex ended without releasing it"),
    TX_STATUS(TX_ENGINE_BUSY, "engine busy: another thread is inside the engine"),
    TX_STATUS(TX_CLOSE_PARTIAL, "the file was closed, but not cleanly"),
    TX_STATUS(TX_BAD_FUNCTION, "bad function code"),
    TX_STATUS(TX_NOT_STARTED, "engine not started"),
    TX_STATUS(TX_ALREADY_STARTED, "engine already started"),
    TX_STATUS(TX_NO_FREE_SLOT, "no free handle slot: 1024 files are open"),
    TX_STATUS(TX_RESERVED_HANDLE, "the platform returned a file handle below 3"),
    TX_STATUS(TX_BAD_HANDLE, "bad handle"),
    TX_STATUS(TX_HEADER_CHANGED, "the header has unwritten changes and cannot be re-read"),
    TX_STATUS(TX_WRONG_KIND,
              "wrong kind of handle: an index where a data file is needed, or the reverse; a "
              "data, memo or index file's handle given to a plain file code"),
    TX_STATUS(TX_TOO_MANY_PACKS, "too many packs in a list (more than 256)"),
    TX_STATUS(TX_NO_RECORD_BUFFER, "no record buffer"),
    TX_STATUS(TX_NO_KEY_BUFFER, "no key buffer"),
    TX_STATUS(TX_NO_MEMO_BUFFER, "no memo buffer"),
    TX_STATUS(TX_BAD_ITEM, "system variable or vector item out of range"),
    TX_STATUS(TX_READ_ONLY_ITEM, "the system variable is read-only"),
    TX_STATUS(TX_POSITION_RANGE, "file position out of range"),
    TX_STATUS(TX_OPERATION_RUNNING,
              "refused from inside a running operation (a callback): it still uses what the "
              "call would close"),
    TX_STATUS(TX_LIST_ROLLED_BACK, "the list asked for a roll-back: all its work was undone"),
    TX_STATUS(TX_NOT_LOCKED, "the file is not locked"),
    TX_STATUS(TX_SHARED_HEADER_WRITE,
              "the header must be written but the file holds only a shared lock"),
    TX_STATUS(TX_KEY_NOT_FOUND, "key not found"),
    TX_STATUS(TX_KEY_EXISTS, "key already in the index"),
    TX_STATUS(TX_END_OF_INDEX, "end of index"),
    TX_STATUS(TX_TOP_OF_INDEX, "top of index"),
    TX_STATUS(TX_INDEX_EMPTY, "index empty"),
    TX_STATUS(TX_LAST_KEY_OVERRUN, "last-key search overran"),
    TX_STATUS(TX_TREE_TOO_DEEP, "tree too deep: the index is damaged"),
    TX_STATUS(TX_READ_NODE_ZERO, "node 0 to be read: a broken link in the index"),
    TX_STATUS(TX_WRITE_NODE_ZERO, "node 0 to be written: a broken link in the index"),
    TX_STATUS(TX_OLD_INDEX_FORMAT, "index file of an older format"),
    TX_STATUS(TX_NOT_INDEX_FILE, "not an index file, or a damaged one"),
    TX_STATUS(TX_BAD_KEY_LENGTH, "bad key length (0 or more than 64)"),
    TX_STATUS(TX_INDEX_NOT_CLOSED_CLEANLY,
              "index not closed cleanly (its writer stopped part-way): rebuild it"),
    TX_STATUS(TX_INDEX_STALE,
              "index older than its table's last pack (record numbers moved): rebuild it"),
    TX_STATUS(TX_NO_KEY_COMPILER, "no key-expression compile routine"),
    TX_STATUS(TX_NO_KEY_BUILDER, "no key-build routine"),
    TX_STATUS(TX_BAD_SORT_FUNCTION, "bad sort function, or no compare routine for it"),
    TX_STATUS(TX_BAD_NODE_SIZE, "bad node size (not 512, 1024 or 2048)"),
    TX_STATUS(TX_NAME_TOO_LONG, "file name too long"),
    TX_STATUS(TX_EMPTY_EXPRESSION, "empty key expression"),
    TX_STATUS(TX_EXPRESSION_TOO_LONG, "key expression too long"),
    TX_STATUS(TX_EXPRESSION_NAME_TOO_LONG, "name too long in the key expression"),
    TX_STATUS(TX_UNKNOWN_NAME, "unknown name in the key expression"),
    TX_STATUS(TX_TOO_MANY_PARTS, "too many key parts"),
    TX_STATUS(TX_BAD_SUBSTR, "bad SUBSTR in the key expression"),
    TX_STATUS(TX_SUBSTR_BEYOND_FIELD, "SUBSTR beyond the end of its field"),
    TX_STATUS(TX_EXPRESSION_SYNTAX, "syntax error in the key expression"),
    TX_STATUS(TX_REINDEX_BUFFER_SMALL, "reindex buffer too small for one read of records"),
    TX_STATUS(TX_REINDEX_TOO_MANY_RUNS, "reindex needs 65536 or more runs"),
    TX_STATUS(TX_REINDEX_LAYOUT, "reindex merge layout does not fit the work area"),
    TX_STATUS(TX_ENUMERATOR_EXHAUSTED, "duplicate enumerator exhausted: 65536 equal keys"),
    TX_STATUS(TX_INSERT_POSITIVE_RECORD, "positive record number in an INSERT_XB pack"),
    TX_STATUS(TX_INSERT_BAD_PREVIOUS, "bad use of the previous pack's record in INSERT_XB"),
    TX_STATUS(TX_INSERT_UNDO_KEY, "INSERT_XB roll-back could not delete a stored key"),
    TX_STATUS(TX_INSERT_UNDO_COUNT, "INSERT_XB roll-back could not restore the record count"),
    TX_STATUS(TX_UPDATE_NO_RECORD, "UPDATE_XB: no pack names a record"),
    TX_STATUS(TX_UPDATE_NOT_SAVED, "UPDATE_XB: a pack's record is not among the saved records"),
    TX_STATUS(TX_UPDATE_UNDO_RECORD, "UPDATE_XB roll-back could not restore a record"),
    TX_STATUS(TX_UPDATE_UNDO_NEW_KEY, "UPDATE_XB roll-back could not delete a new key"),
    TX_STATUS(TX_UPDATE_UNDO_OLD_KEY, "UPDATE_XB roll-back could not store an old key again"),
    TX_STATUS(TX_NO_DATA_FILE, "the index has no data file"),
    TX_STATUS(TX_FIELD_NAME_UNTERMINATED, "field name not terminated within 11 bytes"),
    TX_STATUS(TX_RECORD_TOO_LONG, "record too long (more than 65535 bytes)"),
    TX_STATUS(TX_FIELD_NOT_FOUND, "field name not found"),
    TX_STATUS(TX_BAD_FIELD_COUNT, "bad field count (0 or more than 255) or field number"),
    TX_STATUS(TX_RECORD_LENGTH_ZERO, "record length 0 in the header"),
    TX_STATUS(TX_PACK_BUFFER_SMALL, "pack buffer too small for one record"),
    TX_STATUS(TX_PACK_COUNT_NEGATIVE, "pack record count went negative"),
    TX_STATUS(TX_BAD_RECORD_NUMBER, "bad record number or record range"),
    TX_STATUS(TX_RECORD_SKIPPED, "the record carries the skip byte"),
    TX_STATUS(TX_FIELD_BEYOND_RECORD, "a field lies past the end of the record"),
    TX_STATUS(TX_RECORDS_PAST_END, "the header counts more records than the file holds"),
    TX_STATUS(TX_DATA_NOT_CLOSED_CLEANLY,
              "data file not closed cleanly: open it for writing to repair it"),
    TX_STATUS(TX_MEMO_NOT_OPENED, "the data file was opened but its memo file could not be"),
    TX_STATUS(TX_NO_MEMO_FILE, "no memo file open for this data file"),
    TX_STATUS(TX_MEMO_BLOCK_SIZE, "memo block size below 24"),
    TX_STATUS(TX_NOT_MEMO_BLOCK, "not a memo block"),
    TX_STATUS(TX_MEMO_OFFSET, "memo offset at or beyond the end of the memo"),
    TX_STATUS(TX_MEMO_NUMBER_ZERO, "memo number 0"),
    TX_STATUS(TX_MEMO_CHAIN_IN_USE, "the memo free chain points at a block in use"),
    TX_STATUS(TX_MEMO_BLOCK_ZERO, "memo block 0"),
    TX_STATUS(TX_MEMO_LENGTH_ZERO, "memo length 0"),
    TX_STATUS(TX_MEMO_NOT_SHORTER, "a truncation that does not shorten the memo"),
    TX_STATUS(
        TX_MEMO_FOREIGN_FORMAT,
        "the memo file is of another writer's format (dBASE III or FoxPro), which is only read"),
};

#undef TX_STATUS

// Binary search: lower_bound gives the first entry whose code is not below the wanted one, and
// only an exact match counts. A code that falls between two entries, or above the last, yields
// nullptr.
const StatusName* find(int32_t code) {
  const auto* end = std::end(kStatusNames);
  const auto* it =
      std::lower_bound(std::begin(kStatusNames), end, code,
                       [](const StatusName& entry, int32_t wanted) { return entry.code < wanted; });
  return it != end && it->code == code ? it : nullptr;
}

// The bits a partial close adds to 8192, in words.
std::string close_bits(int32_t bits) {
  // Joins the phrase for each set bit, comma-separated, in the fixed order header, release, memo.
  // Bits outside these three add nothing, and the result is empty when none of them is set.
  std::string words;
  auto add = [&](int32_t bit, const char* what) {
    if ((bits & bit) == 0) return;
    if (!words.empty()) words += ", ";
    words += what;
  };
  add(TX_CLOSE_HEADER_FAILED_BIT, "its header write failed");
  add(TX_CLOSE_RELEASE_FAILED_BIT, "its memory release failed");
  add(TX_CLOSE_MEMO_FAILED_BIT, "its memo file did not close");
  return words;
}

}  // namespace

// A view of the static table, valid for the whole run, in the same ascending order that find
// relies on.
std::span<const StatusName> status_names() { return kStatusNames; }

std::string describe_status(int32_t status) {
  // The number leads every form, so the raw status is always in the message.
  const std::string number = std::to_string(status);
  // Known codes are tried first, so an engine code below the partial-close value, such as the
  // short read, is named from the table rather than as an error number.
  if (const StatusName* entry = find(status)) {
    return number + " " + entry->name + " (" + entry->meaning + ")";
  }
  // Only the seven values just above TX_CLOSE_PARTIAL are read as it plus flag bits. The offset is
  // both printed and decoded, so TX_CLOSE_PARTIAL+3 prints "+3" and lists the phrases for the bits
  // set in 3.
  if (status > TX_CLOSE_PARTIAL && status < TX_CLOSE_PARTIAL + 8) {
    return number + " TX_CLOSE_PARTIAL+" + std::to_string(status - TX_CLOSE_PARTIAL) +
           " (the file was closed, but " + close_bits(status - TX_CLOSE_PARTIAL) + ")";
  }
  // Anything else between zero and TX_CLOSE_PARTIAL is taken as an errno value: strerrorname_np
  // gives its symbolic name, such as ENOENT, and strerror its description. When strerrorname_np
  // knows no name and returns null, the code falls to the last case.
  if (status > 0 && status < TX_CLOSE_PARTIAL) {
    if (const char* name = strerrorname_np(status)) {
      return number + " " + name + " (" + std::strerror(status) + ")";
    }
  }
  // Zero is not reached here, since TX_OK is in the table. Negative codes, codes past the
  // partial-close range and unnamed errno values end here.
  return number + " (not a status this tool knows)";
}

}  // namespace tarvex_cli
