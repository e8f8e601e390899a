// Search and the walks in key order over one index's B-tree, through the
// cursor kept in the IndexControlBlock. Used by the key codes (btree_*.cpp),
// key insertion and deletion, and nothing outside engine/index/.
//
// Every routine here leaves the cursor exactly as it found it when it fails
// with anything but the statuses that describe a position (8501, 8503, 8504,
// 8505), so that an input/output failure or a too-deep tree never leaves a
// half-moved cursor behind.
#pragma once

#include <cstdint>

#include "index/index_file.h"

namespace tarvex {

// Clears the cursor, the current key and the current record, and forgets the
// cached node. Reads nothing.
void reset_position(IndexControlBlock* icb);

// Search(K): positions the cursor on the entry equal to `key` (0), or at the
// gap where it would be stored (8501). 8505 on an empty index (after a
// reset), 8533 no compare routine, 8507 more than 15 ancestor levels, or a
// node failure. Does not change the current key.
[[nodiscard]] int32_t search_key(IndexControlBlock* icb, const uint8_t* key);

// One step forward: 0 on the next entry; 8503 at the end (the cursor then
// stands after the last key); 8505 empty (after a reset); 8507; node failures.
// Without a position the step yields the first key.
[[nodiscard]] int32_t step_forward(IndexControlBlock* icb);

// One step back: 0 on the previous entry; 8504 at the top or without a
// position (the cursor then has no position, so the next step forward yields
// the first key); 8505 empty (after a reset); 8507; node failures.
[[nodiscard]] int32_t step_back(IndexControlBlock* icb);

// Key (key-length bytes) and record number of the entry the cursor is on;
// either output may be null. Loads the cursor's node: its failure, or
// kDamagedIndex when the cursor is not on an entry of it.
[[nodiscard]] int32_t read_cursor_entry(IndexControlBlock* icb, uint8_t* key, uint32_t* record);

// Makes the entry the cursor is on the current key and record (as
// read_cursor_entry; nothing changes on failure).
[[nodiscard]] int32_t remember_cursor_entry(IndexControlBlock* icb);

}  // namespace tarvex
