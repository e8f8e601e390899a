// The B-tree's door for other subsystems: key search, insertion and deletion
// with the IndexControlBlock already found (find_index_file, index_file.h),
// so that INSERT_XB and UPDATE_XB look each handle up only once.
//
// Keys are key-length bytes (key_length(icb)), enumerator included for an
// index with the duplicates flag. Every entry moves the index's cursor as the
// key code of the same name does; none flushes the header.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

// Store key (STORE_KEY_XB): adds (key, record). Sets the header-changed flag
// first, whatever the outcome. Changes nodes (written at once), the root, key
// count, free-list head and next node in the header image; leaves the cursor,
// current key and current record on the stored key. 0; 8502 key already
// stored; 8609 record 0 in an index bound to a data file; 8533; 8507; node
// failures (8508, 8509, 8316, 38, kDamagedIndex, service statuses).
[[nodiscard]] int32_t store_key(IndexControlBlock* icb, const uint8_t* key, uint32_t record);

// Store with duplicate enumeration (INSERT_XB, UPDATE_XB), for a key built
// from a record (enumerator 0). Stores the key; if it is already stored and
// the index has the duplicates flag, stores it with one more than the highest
// enumerator stored with the same key data. On success `key` holds the key
// exactly as stored. 8554 no enumerator left; otherwise as store_key.
[[nodiscard]] int32_t store_key_enumerated(IndexControlBlock* icb, uint8_t* key, uint32_t record);

// Delete key (DELETE_KEY_XB): removes the stored entry equal to `key`. Sets
// the header-changed flag first. Changes nodes, frees emptied or merged nodes
// onto the free list (no merges while the no-merge state flag is set), lowers
// the root; leaves the cursor at the gap where the key was. 0; 8505 empty
// index; 8501 not stored; 8533; 8507; node failures.
[[nodiscard]] int32_t delete_key(IndexControlBlock* icb, const uint8_t* key);
// As delete_key for the entry the cursor is on, placed there by a search of
// the same call (UPDATE_XB: find_record_key just before), so that a key moves
// with one descent to find it and one to store its successor: no search
// before the removal and none after it. Leaves no position, current key or
// current record. kDamagedIndex when the cursor is not on an entry.
[[nodiscard]] int32_t delete_cursor_key(IndexControlBlock* icb);

// Equal key (EQUAL_KEY_XB): searches `key`. Found: 0, *record (may be null)
// gets its record number, and the cursor, current key and record are on it.
// 8501: the cursor is at the gap where the key would be, nothing else
// changes. 8505 empty (cursor, current key and record cleared); 8533; 8507;
// node failures. Reads only.
[[nodiscard]] int32_t equal_key(IndexControlBlock* icb, const uint8_t* key, uint32_t* record);

// Previous key (PREV_KEY_XB without the re-seek option): one step back from
// the cursor. 0: `key` (may be null) receives the key, *record (may be null)
// its record number, and they become the current key and record. 8504 top of
// index or no position; 8505; 8507; node failures. Reads only.
[[nodiscard]] int32_t previous_key(IndexControlBlock* icb, uint8_t* key, uint32_t* record);

// Next key (NEXT_KEY_XB without the re-seek option): one step forward, as
// previous_key; 8503 at the end of the index.
[[nodiscard]] int32_t next_key(IndexControlBlock* icb, uint8_t* key, uint32_t* record);

// Find record key (FIND_RECORD_KEY_XB): builds the key of `record_image`
// through the key-build routine, then finds the stored entry with that key
// data and record number `record`, walking the enumerated duplicates of an
// index with the duplicates flag. 0: `key` holds the stored key, enumerator
// included, and the cursor, current key and record are on it. 8501 no such
// entry; 8503 the walk reached the end; 8532 no key-build routine; 8601 no
// data file; the key builder's other statuses (8610 counts as success);
// search and node failures. Reads the index only.
[[nodiscard]] int32_t find_record_key(IndexControlBlock* icb, uint32_t record,
                                      const void* record_image, uint8_t* key);
// The same for a key the caller built already (UPDATE_XB builds the old key
// to compare it with the new one): the search and the walk alone.
[[nodiscard]] int32_t find_built_record_key(IndexControlBlock* icb, uint32_t record, uint8_t* key);

}  // namespace tarvex
